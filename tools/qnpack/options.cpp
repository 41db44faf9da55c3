#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace {

struct CommandEntry {
  const char *word;
  PackCommand command;
  // Adds the command to app, its options filling their record in *line.
  CLI::App *(*define)(CLI::App *app, CommandLine *line, CrossCheck *check);
  const char *verboseHelp;  // what -v adds
};

const char kNamesWritten[] = "name the file written and its size on stderr";
const char kNamesRead[] = "name the file read and its size on stderr";

const CommandEntry kCommands[] = {
    {"full", kCommandFull, [](CLI::App *a, CommandLine *l, CrossCheck *c) { return DefineFullCommand(a, &l->full, c); },
     kNamesWritten},
    {"delta", kCommandDelta,
     [](CLI::App *a, CommandLine *l, CrossCheck *c) { return DefineDeltaCommand(a, &l->delta, c); }, kNamesWritten},
    {"web", kCommandWeb, [](CLI::App *a, CommandLine *l, CrossCheck *c) { return DefineWebCommand(a, &l->web, c); },
     kNamesWritten},
    {"inspect", kCommandInspect,
     [](CLI::App *a, CommandLine *l, CrossCheck *) { return DefineInspectCommand(a, &l->inspect); }, kNamesRead},
    {"extract", kCommandExtract,
     [](CLI::App *a, CommandLine *l, CrossCheck *) { return DefineExtractCommand(a, &l->extract); },
     "name the folder written and the number of files on stderr"},
    {"release", kCommandRelease,
     [](CLI::App *a, CommandLine *l, CrossCheck *c) { return DefineReleaseCommand(a, &l->release, c); },
     "name the folder of the set on stderr once it is complete"},
    {"index", kCommandIndex,
     [](CLI::App *a, CommandLine *l, CrossCheck *c) { return DefineIndexCommand(a, &l->index, c); },
     "name the index read on stderr"},
    {"reports", kCommandReports,
     [](CLI::App *a, CommandLine *l, CrossCheck *) { return DefineReportsCommand(a, &l->reports); },
     "name each invalid line by file and line number on stderr"},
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
                  "what an installer carries, makes release sets and reads the web installer's reports.\n"
                  "\"qnpack help COMMAND\" shows a command's options; \"-\" names standard input or output\n"
                  "where a file is read once or an installer written.");
  app.footer("Exit codes: 0 done, 1 failed (an input, a check or an output), 2 the command line was not understood.");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.require_subcommand(1);
  app.get_formatter()->column_width(26);
  // Read before the parser sees the line (see ParseCommandLine); defined
  // here so that the overview names it.
  app.add_flag("--version", line->version, "print the version of qnpack and exit");
  for (size_t i = 0; i < kCommandCount; i++) {
    CLI::App *c = kCommands[i].define(&app, line, &d->checks[i]);
    DefineCommonOptions(c, &line->common, kCommands[i].verboseHelp);
  }
}

// "-o=FILE" is "-o FILE", as "--out=FILE" is: CLI11 alone would take
// "=FILE" as the value. Only a short option of the command that takes a
// value is split, so that anything else is still named as it was given.
void SplitShortEquals(const CLI::App *command, std::vector<std::string> *args) {
  std::vector<std::string> out;
  bool operands = false;
  for (const std::string &a : *args) {
    if (a == "--") operands = true;
    const CLI::Option *o = !operands && a.size() > 2 && a[0] == '-' && a[1] != '-' && a[2] == '='
                               ? command->get_option_no_throw(a.substr(0, 2))
                               : nullptr;
    if (o && o->get_type_size() != 0) {
      out.push_back(a.substr(0, 2));
      out.push_back(a.substr(3));
    } else {
      out.push_back(a);
    }
  }
  args->swap(out);
}

// An option that takes one value, given more than once, is refused rather
// than letting the last one win unseen.
bool CheckGivenOnce(const CLI::App *command, std::string *error) {
  for (const CLI::Option *o : command->get_options()) {
    if (o->count() < 2 || o->get_type_size() == 0 || o->get_items_expected_max() > 1 ||
        o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll)
      continue;
    *error = o->get_name(false, true) + " is given " + std::to_string(o->count()) + " times; it takes one value";
    return false;
  }
  return true;
}

// CLI11's own message names the arguments last first.
std::string NotExpected(const CLI::App &app) {
  std::vector<std::string> rest = app.remaining(true);
  std::string text = rest.size() > 1 ? "The following arguments were not expected:" : "The following argument was not expected:";
  for (const std::string &a : rest) text += " " + a;
  return text;
}

}  // namespace

bool ParseCommandLine(int argc, const char *const *argv, CommandLine *line, std::string *error) {
  *line = CommandLine();
  if (argc < 2) {
    *error = "no command given (try --help)";
    return false;
  }
  std::string word = argv[1];
  if (word == "--version" && argc == 2) {
    line->version = true;
    return true;
  }
  bool help = word == "help";
  if (help) {
    if (argc > 3) {
      *error = "help takes one command (try --help)";
      return false;
    }
    line->help = true;
    if (argc == 2) return true;
    word = argv[2];
  }
  size_t chosen = kCommandCount;
  for (size_t i = 0; i < kCommandCount; i++)
    if (word == kCommands[i].word) chosen = i;
  if (chosen < kCommandCount) line->command = kCommands[chosen].command;
  else if (help || (word != "--help" && word != "-h")) {
    *error = "unknown command \"" + word + "\" (try --help)";
    return false;
  }
  if (help) return true;
  Definitions d;
  Define(&d, line);
  CLI::App *command = chosen < kCommandCount ? d.app.get_subcommand(word) : nullptr;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (command) SplitShortEquals(command, &args);
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    d.app.parse(args);
  } catch (const CLI::CallForHelp &) {
    line->help = true;
    return true;
  } catch (const CLI::ExtrasError &) {
    *error = word + ": " + NotExpected(d.app) + " (try qnpack " + word + " --help)";
    return false;
  } catch (const CLI::ParseError &e) {
    *error = word + ": " + e.what() + " (try qnpack " + word + " --help)";
    return false;
  }
  if (!command) return true;
  if (CheckGivenOnce(command, error) && (!d.checks[chosen] || d.checks[chosen](error))) return true;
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
