/*
 * Adds -q, -v and the --progress/--no-progress pair to a command and writes them into
 * CommonOptions, where the progress flags set the progress choice.
 */
#include "cli/common_options.h"

#include "cli/option_kinds.h"

void DefineCommonOptions(CLI::App *c, CommonOptions *o, const char *verboseHelp) {
  Switch(c, "-q,--quiet", &o->quiet, "no progress on stderr (also with --progress)");
  Switch(c, "-v,--verbose", &o->verbose, verboseHelp);
  CLI::Option *progress =
      c->add_flag_callback("--progress", [o] { o->progress = kProgressAlways; },
                           "progress on stderr also when it is not a terminal (a CI log), one line per step")
          ->disable_flag_override();
  CLI::Option *noProgress =
      c->add_flag_callback("--no-progress", [o] { o->progress = kProgressNever; },
                           "no progress on stderr (the default when it is not a terminal)")
          ->disable_flag_override();
  // Giving both --progress and --no-progress is rejected as an error.
  progress->excludes(noProgress);
}
