// The release tool's command line: one command word, then its options. Each
// command defines its options beside its record; this file puts the commands
// together and reads the line.
#pragma once
#include <string>

#include "cli/common_options.h"
#include "pack/pack_options.h"
#include "pack/unpack_options.h"
#include "release/release_options.h"
#include "reports/reports_options.h"

enum PackCommand {
  kCommandNone,
  kCommandFull,
  kCommandDelta,
  kCommandWeb,
  kCommandInspect,
  kCommandExtract,
  kCommandRelease,
  kCommandIndex,
  kCommandReports,
};

// What the line asks: the command, and the record of that command's options
// (the others keep their defaults).
struct CommandLine {
  PackCommand command = kCommandNone;
  bool help = false;     // --help, or "help COMMAND"
  bool version = false;  // --version
  CommonOptions common;
  FullOptions full;
  DeltaOptions delta;
  WebOptions web;
  InspectOptions inspect;
  ExtractOptions extract;
  ReleaseOptions release;
  IndexOptions index;
  ReportsOptions reports;
};

// Fills *line from argv[1..argc-1]; false with *error set on a usage error.
// "--help" anywhere sets help and skips the checks of required options;
// "help COMMAND" is "COMMAND --help".
bool ParseCommandLine(int argc, const char *const *argv, CommandLine *line, std::string *error);

// The help text of a command (kCommandNone: the overview), made from the same
// definitions the parser reads, so that it names exactly the options a
// command takes.
std::string CommandHelp(PackCommand command);
