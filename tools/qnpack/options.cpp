#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace {

struct CommandEntry {
  const char *word;
  PackCommand command;
  // Adds the command to app, its options filling their record in *line.
  CLI::App *(*define)(CLI::App *app, CommandLine *line, CrossCheck *check);
};

const CommandEntry kCommands[] = {
    {"full", kCommandFull, [](CLI::App *a, CommandLine *l, CrossCheck *c) { return DefineFullCommand(a, &l->full, c); }},
    {"delta", kCommandDelta,
     [](CLI::App *a, CommandLine *l, CrossCheck *c) { return DefineDeltaCommand(a, &l->delta, c); }},
    {"web", kCommandWeb, [](CLI::App *a, CommandLine *l, CrossCheck *c) { return DefineWebCommand(a, &l->web, c); }},
    {"inspect", kCommandInspect,
     [](CLI::App *a, CommandLine *l, CrossCheck *) { return DefineInspectCommand(a, &l->inspect); }},
    {"extract", kCommandExtract,
     [](CLI::App *a, CommandLine *l, CrossCheck *) { return DefineExtractCommand(a, &l->extract); }},
    {"release", kCommandRelease,
     [](CLI::App *a, CommandLine *l, CrossCheck *) { return DefineReleaseCommand(a, &l->release); }},
    {"index", kCommandIndex,
     [](CLI::App *a, CommandLine *l, CrossCheck *c) { return DefineIndexCommand(a, &l->index, c); }},
    {"reports", kCommandReports,
     [](CLI::App *a, CommandLine *l, CrossCheck *) { return DefineReportsCommand(a, &l->reports); }},
};

const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

const CommandEntry *EntryOf(PackCommand command) {
  for (const CommandEntry &e : kCommands)
    if (e.command == command) return &e;
  return nullptr;
}

// The whole command line: every command with its options and then the
// options all of them take; the parser and help both read it.
struct Definitions {
  CLI::App app{"", "qnpack"};
  CrossCheck checks[kCommandCount];
};

void Define(Definitions *d, CommandLine *line) {
  CLI::App &app = d->app;
  app.description("Builds full, delta and web installers from a stub and a tree of files, shows or unpacks\n"
                  "what an installer carries, makes release sets and reads the web installer's reports.");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.require_subcommand(1);
  app.get_formatter()->column_width(26);
  for (size_t i = 0; i < kCommandCount; i++) {
    CLI::App *c = kCommands[i].define(&app, line, &d->checks[i]);
    DefineCommonOptions(c, &line->common);
  }
}

}  // namespace

bool ParseCommandLine(int argc, const char *const *argv, CommandLine *line, std::string *error) {
  *line = CommandLine();
  if (argc < 2) {
    *error = "no command given (try --help)";
    return false;
  }
  std::string word = argv[1];
  if (word == "help") {
    line->help = true;
    return true;
  }
  size_t chosen = kCommandCount;
  for (size_t i = 0; i < kCommandCount; i++)
    if (word == kCommands[i].word) chosen = i;
  if (chosen < kCommandCount) line->command = kCommands[chosen].command;
  else if (word != "--help" && word != "-h") {
    *error = "unknown command \"" + word + "\" (try --help)";
    return false;
  }
  Definitions d;
  Define(&d, line);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    d.app.parse(args);
  } catch (const CLI::CallForHelp &) {
    line->help = true;
    return true;
  } catch (const CLI::ParseError &e) {
    *error = word + ": " + e.what() + " (try qnpack " + word + " --help)";
    return false;
  }
  if (chosen == kCommandCount || !d.checks[chosen] || d.checks[chosen](error)) return true;
  *error = word + ": " + *error + " (try qnpack " + word + " --help)";
  return false;
}

std::string CommandHelp(PackCommand command) {
  CommandLine line;
  Definitions d;
  Define(&d, &line);
  const CommandEntry *e = EntryOf(command);
  if (!e) return d.app.help();
  return d.app.get_subcommand(e->word)->help("qnpack");
}
