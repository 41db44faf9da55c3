// The three packing commands: full, delta and web installers.
#pragma once
#include <string>

#include "io/progress.h"
#include "pack/pack_options.h"

// Each returns true on success; on failure *error holds one line.
bool RunFull(const FullOptions &o, ProgressLine *progress, std::string *error);
bool RunDelta(const DeltaOptions &o, ProgressLine *progress, std::string *error);
bool RunWeb(const WebOptions &o, ProgressLine *progress, std::string *error);
