// "release": the whole set a version ships as (full, web and delta
// installers) and its index.
#pragma once
#include <string>

#include "options.h"
#include "progress.h"

bool RunRelease(const PackOptions &o, ProgressLine *progress, std::string *error);
