// The release tool's command line: one command word, then its options.
#pragma once
#include <string>

#include "io/pack_options.h"
#include "reports/reports_command.h"

// Fills *o from argv[1..argc-1], and *reports too for "reports"; false with
// *error set on a usage error. "--help" anywhere sets help and skips the
// checks of required options.
bool ParseCommandLine(int argc, const char *const *argv, PackOptions *o, ReportsOptions *reports,
                      std::string *error);
// The same for a command line that is not "reports".
bool ParseCommandLine(int argc, const char *const *argv, PackOptions *o, std::string *error);

// The help text of a command (kCommandNone: the overview), made from the same
// definitions the parser reads, so that it names exactly the options a
// command takes.
std::string CommandHelp(PackCommand command);
