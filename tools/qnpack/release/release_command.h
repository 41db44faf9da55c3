// "release": the whole set a version ships as (full, web and delta
// installers) and its index.
#pragma once
#include <string>

#include "io/pack_options.h"
#include "io/progress.h"

bool RunRelease(const PackOptions &o, ProgressLine *progress, std::string *error);
