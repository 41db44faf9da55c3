// "extract": the installer's own decoding, then the files written below a
// directory, so that a build can be checked before it ships.
#pragma once
#include <string>

#include "pack/unpack_options.h"
#include "io/progress.h"

bool RunExtract(const ExtractOptions &o, ProgressLine *progress, std::string *error);
