// "extract": the installer's own decoding, then the files written below a
// directory, so that a build can be checked before it ships.
#pragma once
#include <string>

#include "options.h"
#include "progress.h"

bool RunExtract(const PackOptions &o, ProgressLine *progress, std::string *error);
