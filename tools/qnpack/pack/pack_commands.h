// The three packing commands: full, delta and web installers.
#pragma once
#include <string>

#include "io/pack_options.h"
#include "io/progress.h"

// Each returns true on success; on failure *error holds one line.
bool RunFull(const PackOptions &o, ProgressLine *progress, std::string *error);
bool RunDelta(const PackOptions &o, ProgressLine *progress, std::string *error);
bool RunWeb(const PackOptions &o, ProgressLine *progress, std::string *error);
