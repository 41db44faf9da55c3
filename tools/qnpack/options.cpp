#include "options.h"

#include <stdlib.h>
#include <string.h>

namespace {

// ---- Values ----------------------------------------------------------------

bool ParseNumber(const std::string &text, uint32_t max, uint32_t *out) {
  if (text.empty()) return false;
  const char *s = text.c_str();
  int base = 10;
  if (text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  uint64_t v = 0;
  for (; *s; s++) {
    int digit;
    if (*s >= '0' && *s <= '9') digit = *s - '0';
    else if (base == 16 && *s >= 'a' && *s <= 'f') digit = *s - 'a' + 10;
    else if (base == 16 && *s >= 'A' && *s <= 'F') digit = *s - 'A' + 10;
    else return false;
    v = v * base + digit;
    if (v > max) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// The installer downloads with an HTTP GET and checks for status 200.
bool IsDownloadAddress(const std::string &url) {
  std::string lower;
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (const char *scheme : {"http://", "https://"}) {
    size_t n = strlen(scheme);
    if (lower.size() > n && lower.compare(0, n, scheme) == 0) return true;
  }
  return false;
}

// A ratio such as 0.8: digits with an optional fraction, above 0.
bool ParseRatio(const std::string &text, double *out) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char *end = nullptr;
  double v = strtod(text.c_str(), &end);
  if (*end != 0 || !(v > 0)) return false;
  *out = v;
  return true;
}

// Each option stores its value through one of these; name is the option's
// own spelling, for the message.
typedef bool (*StoreValue)(const char *name, const std::string &value, PackOptions *o, std::string *error);

template <bool PackOptions::*field>
bool Switch(const char *, const std::string &, PackOptions *o, std::string *) {
  o->*field = true;
  return true;
}

template <std::string PackOptions::*field>
bool Text(const char *, const std::string &value, PackOptions *o, std::string *) {
  o->*field = value;
  return true;
}

template <std::vector<std::string> PackOptions::*field>
bool AddText(const char *, const std::string &value, PackOptions *o, std::string *) {
  (o->*field).push_back(value);
  return true;
}

bool CheckAddress(const char *name, const std::string &value, std::string *error) {
  if (IsDownloadAddress(value)) return true;
  *error = std::string(name) + " \"" + value + "\": not an http:// or https:// address";
  return false;
}

template <std::string PackOptions::*field>
bool Address(const char *name, const std::string &value, PackOptions *o, std::string *error) {
  if (!CheckAddress(name, value, error)) return false;
  o->*field = value;
  return true;
}

template <std::vector<std::string> PackOptions::*field>
bool AddAddress(const char *name, const std::string &value, PackOptions *o, std::string *error) {
  if (!CheckAddress(name, value, error)) return false;
  (o->*field).push_back(value);
  return true;
}

template <uint32_t PackOptions::*field, uint32_t min, uint32_t max>
bool Number(const char *name, const std::string &value, PackOptions *o, std::string *error) {
  uint32_t v;
  if (ParseNumber(value, max, &v) && v >= min) {
    o->*field = v;
    return true;
  }
  *error = std::string(name) + " needs a number from " + std::to_string(min) + " to " + std::to_string(max);
  return false;
}

bool Ratio(const char *name, const std::string &value, PackOptions *o, std::string *error) {
  if (ParseRatio(value, &o->maxDeltaRatio)) return true;
  *error = std::string(name) + " needs a number above 0, such as 0.8";
  return false;
}

// ---- The options -----------------------------------------------------------

const unsigned kFull = 1u << kCommandFull;
const unsigned kDelta = 1u << kCommandDelta;
const unsigned kWeb = 1u << kCommandWeb;
const unsigned kInspect = 1u << kCommandInspect;
const unsigned kExtract = 1u << kCommandExtract;
const unsigned kRelease = 1u << kCommandRelease;
const unsigned kIndex = 1u << kCommandIndex;
const unsigned kInstallers = kFull | kDelta | kWeb;
const unsigned kEvery = kInstallers | kInspect | kExtract | kRelease | kIndex;

struct OptionRow {
  const char *name;
  const char *alias;     // another spelling, or null
  const char *value;     // what help calls the value; null: a switch without one
  unsigned takenBy;      // the commands that accept it
  unsigned requiredBy;   // the commands that do not run without it
  const char *choice;    // required options of one choice (same text) are given once, e.g. "the old version"
  bool repeats;          // may be given more than once; each value is kept
  const char *missing;   // the error when a command lacks it; null: "missing NAME"
  const char *help;      // help's line about it ("\n" continues it); null when the command's text says it
  StoreValue store;
};

// In the order help's usage lines name them.
const OptionRow kOptions[] = {
    {"--stub", nullptr, "STUB", kInstallers | kRelease, kInstallers | kRelease, nullptr, false, nullptr, nullptr,
     Text<&PackOptions::stub>},
    {"--in", nullptr, "DIR", kFull, kFull, nullptr, false, nullptr, nullptr, Text<&PackOptions::in>},
    {"--old", nullptr, "DIR", kDelta | kExtract, kDelta, "the old version", false, nullptr, nullptr,
     Text<&PackOptions::old>},
    {"--old-installer", nullptr, "FILE", kDelta, kDelta, "the old version", false, nullptr, nullptr,
     Text<&PackOptions::oldInstaller>},
    {"--new", nullptr, "DIR", kDelta | kRelease, kDelta | kRelease, nullptr, false, nullptr, nullptr,
     Text<&PackOptions::neu>},
    {"--previous", nullptr, "FILE", kRelease, kRelease, nullptr, true,
     "missing --previous (a release set needs at least one shipped full installer)", nullptr,
     AddText<&PackOptions::previous>},
    {"--url", nullptr, "URL", kWeb, kWeb, nullptr, true, nullptr, nullptr, AddAddress<&PackOptions::urls>},
    {"--url-base", nullptr, "URL", kRelease, kRelease, nullptr, false, nullptr, nullptr,
     Address<&PackOptions::urlBase>},
    {"-o", "--out", "OUT", kInstallers, kInstallers, nullptr, false, nullptr, nullptr, Text<&PackOptions::out>},
    {"-o", "--out", "OUTDIR", kRelease, kRelease, nullptr, false, nullptr, nullptr, Text<&PackOptions::out>},
    {"--flags", nullptr, "N", kInstallers, 0, nullptr, false, nullptr,
     "payload flags word (bit 1: do not ask before replacing an installation)",
     Number<&PackOptions::flags, 0, 0xFFFF>},
    {"--jobs", nullptr, "N", kDelta | kRelease, 0, nullptr, false, nullptr,
     "delta: threads that compare and compress; release: deltas made at the same time\n"
     "(default: one per core); the output is the same bytes for any number",
     Number<&PackOptions::jobs, 1, 256>},
    {"--max-delta-ratio", nullptr, "R", kRelease, 0, nullptr, false, nullptr,
     "a delta larger than R times the full installer is not kept (default 0.8)", Ratio},
    {"--memory-mib", nullptr, "N", kRelease, 0, nullptr, false, nullptr,
     "memory budget of the jobs together (default 4096); a job that would\n"
     "not fit waits for others to finish",
     Number<&PackOptions::memoryMib, 1, 1u << 20>},
    {"--dict-mib", nullptr, "N", kFull | kDelta | kRelease, 0, nullptr, false, nullptr,
     "LZMA dictionary size in MiB (default 32)", Number<&PackOptions::dictMib, 1, 1024>},
    {"--sign-command", nullptr, "CMD", kRelease, 0, nullptr, false, nullptr,
     "run CMD on every installer before it is hashed ({in}: the installer; {out}: where\n"
     "CMD writes the signed one, when it does not sign in place)", Text<&PackOptions::signCommand>},
    {"--clean-stale", nullptr, nullptr, kRelease, 0, nullptr, false, nullptr,
     "remove the staging folders of earlier runs that ended unfinished", Switch<&PackOptions::cleanStale>},
    {"--quiet", nullptr, nullptr, kEvery, 0, nullptr, false, nullptr, "no progress on stderr",
     Switch<&PackOptions::quiet>},
};
const size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

const OptionRow *FindOption(PackCommand c, const std::string &arg) {
  for (const OptionRow &row : kOptions)
    if ((row.takenBy & (1u << c)) && (arg == row.name || (row.alias && arg == row.alias))) return &row;
  return nullptr;
}

// ---- The commands ----------------------------------------------------------

// Bit 0 of the flags makes a web installer; bits 2-15 are reserved and
// written as 0.
bool CheckArchiveFlags(PackOptions *o, std::string *error) {
  if (!(o->flags & ~0x0002u)) return true;
  *error = "--flags: only bit 1 may be set (bit 0 marks a web installer: use \"web\")";
  return false;
}

bool CheckWebFlags(PackOptions *o, std::string *error) {
  if (o->flags & ~0x0003u) {
    *error = "--flags: only bits 0 and 1 are defined";
    return false;
  }
  o->flags |= 0x0001;
  return true;
}

struct CommandSpec {
  const char *word;
  PackCommand command;
  const char *summary;                           // the overview's line
  const char *operands;                          // help's names of the operands, or null
  std::string PackOptions::*operandFields[2];    // where they go
  const char *operandError;                      // when their count is wrong
  const char *text;                              // help's description, after the usage
  bool (*check)(PackOptions *o, std::string *error);  // rules across options, after the table's
};

const CommandSpec kCommands[] = {
    {"full", kCommandFull, "pack a directory into a full installer", nullptr, {nullptr, nullptr}, nullptr,
     "Packs every regular file below DIR into a full installer: OUT is STUB with the\n"
     "compressed archive appended. Names are sorted by their bytes; symbolic links are refused.\n",
     CheckArchiveFlags},
    {"delta", kCommandDelta, "make a delta installer from an old and a new directory", nullptr, {nullptr, nullptr},
     nullptr,
     "Makes a delta installer that turns the installed files of the old version (DIR of --old, or\n"
     "the files a shipped full installer FILE installs) into the new version (DIR of --new). The\n"
     "installer checks every old file's size and digest.\n",
     CheckArchiveFlags},
    {"web", kCommandWeb, "make a web installer from download addresses", nullptr, {nullptr, nullptr}, nullptr,
     "Makes a web installer whose payload is the list of download addresses; the installer\n"
     "downloads from the second address when there are two or more, else from the first.\n",
     CheckWebFlags},
    {"inspect", kCommandInspect, "show what an installer carries", "FILE", {&PackOptions::file, nullptr},
     "inspect takes one installer file",
     "Shows the payload of an installer: trailer, header, body digest, compression, archive\n"
     "type and entries, old-file list and patch header of a delta, or the address list.\n",
     nullptr},
    {"extract", kCommandExtract, "write an installer's files to a directory, as the installer would", "FILE DIR",
     {&PackOptions::file, &PackOptions::dir}, "extract takes an installer file and a directory",
     "Decodes the payload as the installer does and writes its files below DIR. A delta\n"
     "installer needs --old, the directory holding the previous version's files.\n",
     nullptr},
    {"release", kCommandRelease, "make the full, web and delta installers of a version and their index", nullptr,
     {nullptr, nullptr}, nullptr,
     "Makes the release set of the version in DIR: the full installer, the web installer (downloading\n"
     "the full installer from URL/<its name>), a delta from each shipped full installer FILE, and\n"
     "index.json with every file's size, SHA-256 and the installed identities it needs and gives.\n"
     "OUTDIR must not exist or be empty; it appears only when the whole set is complete. A summary\n"
     "table goes to stdout.\n",
     nullptr},
    {"index", kCommandIndex, "say which file of a release set an installed client should get", "SET INSTALLED",
     {&PackOptions::set, &PackOptions::installed},
     "index takes a release set's folder and an installed folder or \"inst_ver.dat\" file",
     "Says which file of the release set in folder SET a client should get, and why. INSTALLED is\n"
     "the client's install folder or its \"inst_ver.dat\" file.\n",
     nullptr},
};

size_t OperandCount(const CommandSpec &c) {
  return c.operandFields[0] == nullptr ? 0 : c.operandFields[1] == nullptr ? 1 : 2;
}

const CommandSpec *FindCommand(PackCommand command) {
  for (const CommandSpec &c : kCommands)
    if (c.command == command) return &c;
  return nullptr;
}

bool StoreOperands(const CommandSpec &c, const std::vector<std::string> &operands, PackOptions *o,
                   std::string *error) {
  if (operands.size() == OperandCount(c)) {
    for (size_t i = 0; i < operands.size(); i++) o->*c.operandFields[i] = operands[i];
    return true;
  }
  *error = c.operandError ? c.operandError : "unexpected argument \"" + operands[0] + "\"";
  return false;
}

// Options of a choice are the rows with its text next to each other.
size_t ChoiceEnd(size_t first, unsigned bit) {
  size_t end = first + 1;
  while (end < kOptionCount && kOptions[first].choice && kOptions[end].choice &&
         (kOptions[end].requiredBy & bit) && strcmp(kOptions[end].choice, kOptions[first].choice) == 0)
    end++;
  return end;
}

std::string Label(const OptionRow &row) { return row.value ? std::string(row.name) + " " + row.value : row.name; }

// Every option the command requires is there (a value that is empty counts
// as none), and of a choice exactly one.
bool CheckRequired(const CommandSpec &c, const bool given[], std::string *error) {
  const unsigned bit = 1u << c.command;
  for (size_t i = 0; i < kOptionCount;) {
    const OptionRow &row = kOptions[i];
    size_t end = (row.requiredBy & bit) ? ChoiceEnd(i, bit) : i + 1;
    if (row.requiredBy & bit) {
      size_t count = 0;
      std::string names;
      for (size_t j = i; j < end; j++) {
        count += given[j];
        names += (j == i ? "" : " or ") + Label(kOptions[j]);
      }
      if (count == 0) {
        *error = row.missing ? row.missing : std::string("missing ") + row.name;
        return false;
      }
      if (count > 1) {
        *error = std::string("give ") + row.choice + " once: " + names;
        return false;
      }
    }
    i = end;
  }
  return true;
}

}  // namespace

bool ParseCommandLine(int argc, const char *const *argv, PackOptions *o, std::string *error) {
  *o = PackOptions();
  o->command = kCommandNone;
  o->help = false;
  o->quiet = false;
  o->flags = 0;
  o->dictMib = 32;
  o->jobs = 0;
  o->maxDeltaRatio = 0.8;
  o->memoryMib = 0;
  if (argc < 2) {
    *error = "no command given (try --help)";
    return false;
  }
  std::string word = argv[1];
  if (word == "--help" || word == "-h" || word == "help") {
    o->help = true;
    return true;
  }
  const CommandSpec *command = nullptr;
  for (const CommandSpec &c : kCommands)
    if (word == c.word) command = &c;
  if (!command) {
    *error = "unknown command \"" + word + "\" (try --help)";
    return false;
  }
  o->command = command->command;
  bool given[kOptionCount] = {};
  std::vector<std::string> operands;
  for (int i = 2; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    std::string value;
    bool hasValue = false;
    size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    const OptionRow *row = FindOption(o->command, arg);
    if (!row) {
      *error = "option " + arg + " is not known to \"" + word + "\" (try " + word + " --help)";
      return false;
    }
    if (!row->value && hasValue) {
      *error = arg + " takes no value";
      return false;
    }
    if (row->value && !hasValue) {
      if (i + 1 >= argc) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (!row->store(row->name, value, o, error)) return false;
    given[row - kOptions] = row->repeats || !row->value || !value.empty();
  }
  return StoreOperands(*command, operands, o, error) && CheckRequired(*command, given, error) &&
         (!command->check || command->check(o, error));
}

namespace {

// Usage lines are wrapped before this column, under the first option.
const size_t kUsageWidth = 105;
// Option lines put their explanation at least this far right of the indent.
const size_t kMinLabelWidth = 15;

void AppendWrapped(std::string *out, const std::string &token, size_t indent, size_t *column) {
  if (*column + 1 + token.size() > kUsageWidth) {
    *out += "\n" + std::string(indent, ' ') + token;
    *column = indent + token.size();
  } else {
    *out += " " + token;
    *column += 1 + token.size();
  }
}

std::string UsageToken(size_t first, size_t end, unsigned bit) {
  const OptionRow &row = kOptions[first];
  if (end - first > 1) {
    std::string choice = "(";
    for (size_t j = first; j < end; j++) choice += (j == first ? "" : " | ") + Label(kOptions[j]);
    return choice + ")";
  }
  std::string label = Label(row);
  if (!(row.requiredBy & bit)) return "[" + label + (row.repeats ? " ...]" : "]");
  return row.repeats ? label + " [" + label + " ...]" : label;
}

std::string UsageLine(const CommandSpec &c) {
  const unsigned bit = 1u << c.command;
  std::string line = std::string("usage: qnpack ") + c.word;
  const size_t indent = line.size();
  size_t column = indent;
  if (c.operands) AppendWrapped(&line, c.operands, indent, &column);
  for (size_t i = 0; i < kOptionCount;) {
    size_t end = (kOptions[i].requiredBy & bit) ? ChoiceEnd(i, bit) : i + 1;
    if (kOptions[i].takenBy & bit) AppendWrapped(&line, UsageToken(i, end, bit), indent, &column);
    i = end;
  }
  return line + "\n";
}

std::string OptionLines(const CommandSpec &c) {
  const unsigned bit = 1u << c.command;
  size_t width = kMinLabelWidth;
  for (const OptionRow &row : kOptions)
    if ((row.takenBy & bit) && row.help && Label(row).size() + 2 > width) width = Label(row).size() + 2;
  std::string lines;
  for (const OptionRow &row : kOptions) {
    if (!(row.takenBy & bit) || !row.help) continue;
    std::string label = Label(row);
    lines += "  " + label + std::string(width - label.size(), ' ');
    for (const char *h = row.help; *h; h++) {
      lines += *h;
      if (*h == '\n') lines += std::string(2 + width, ' ');
    }
    lines += "\n";
  }
  return lines;
}

}  // namespace

std::string CommandHelp(PackCommand command) {
  const CommandSpec *c = FindCommand(command);
  if (c) return UsageLine(*c) + c->text + OptionLines(*c);
  std::string overview = "usage: qnpack COMMAND [options]   (qnpack COMMAND --help for details)\n";
  for (const CommandSpec &row : kCommands) {
    std::string word = row.word;
    overview += "  " + word + std::string(10 - word.size(), ' ') + row.summary + "\n";
  }
  // "reports" reads logs and parses its own options (reports_command.cpp).
  return overview + "  reports   summarise the web installer's result reports from access logs\n";
}
