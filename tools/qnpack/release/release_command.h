// "release": the whole set a version ships as (full, web and delta
// installers) and its index.
#pragma once
#include <string>

#include "io/progress.h"
#include "release/release_options.h"

bool RunRelease(const ReleaseOptions &o, ProgressLine *progress, std::string *error);
