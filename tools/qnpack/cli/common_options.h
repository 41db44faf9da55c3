// The options every command takes, defined once and composed into each:
// how much a command says on stderr.
#pragma once
#include <CLI/CLI.hpp>

enum ProgressChoice {
  kProgressOnTerminal,  // the default: progress when stderr is a terminal
  kProgressAlways,      // --progress: also into a file or pipe, as plain lines
  kProgressNever,       // --no-progress
};

struct CommonOptions {
  bool quiet = false;    // no progress and no notes
  bool verbose = false;  // what the command read and wrote (reports: each invalid line)
  ProgressChoice progress = kProgressOnTerminal;
};

// verboseHelp says what -v adds for this command.
void DefineCommonOptions(CLI::App *c, CommonOptions *o, const char *verboseHelp);
