#include "cli/common_options.h"

#include "cli/option_kinds.h"

void DefineCommonOptions(CLI::App *c, CommonOptions *o) { Switch(c, "--quiet", &o->quiet, "no progress on stderr"); }
