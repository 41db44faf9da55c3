#include "options.h"

#include <stdlib.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>

#include "reports/access_log.h"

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

// ---- Checks of one value --------------------------------------------------
// Each returns the fault ("" when the value is fine); CLI11 puts the option's
// name in front of it.

typedef std::function<std::string(std::string &)> Check;

CLI::Validator Rule(Check check) { return CLI::Validator(std::move(check), "", ""); }

const Check kNotEmpty = [](std::string &v) { return v.empty() ? std::string("needs a value") : std::string(); };

const Check kAddress = [](std::string &v) {
  return IsDownloadAddress(v) ? std::string() : "\"" + v + "\": not an http:// or https:// address";
};

Check NumberIn(uint32_t min, uint32_t max) {
  return [=](std::string &v) {
    uint32_t n;
    if (ParseNumber(v, max, &n) && n >= min) return std::string();
    return "needs a number from " + std::to_string(min) + " to " + std::to_string(max);
  };
}

const Check kRatio = [](std::string &v) {
  double r;
  return ParseRatio(v, &r) ? std::string() : std::string("needs a number above 0, such as 0.8");
};

const Check kPatchKind = [](std::string &v) {
  return v == "auto" || v == "plain" || v == "dictionary" ? std::string()
                                                           : "\"" + v + "\": not auto, plain or dictionary";
};

const Check kDate = [](std::string &v) {
  int32_t day;
  return ParseIsoDate(v.c_str(), &day) ? std::string() : "\"" + v + "\": not a date (YYYY-MM-DD)";
};

// ---- Kinds of option ------------------------------------------------------
// Every option of every command is made by one of these, with its help text.

CLI::Option *Text(CLI::App *c, const char *name, const char *value, std::string *field, const char *help) {
  return c->add_option(name, *field, help)->type_name(value);
}

// A text the command does not run without; an empty value counts as none.
CLI::Option *Needed(CLI::App *c, const char *name, const char *value, std::string *field, const char *help) {
  return Text(c, name, value, field, help)->required()->check(Rule(kNotEmpty));
}

CLI::Option *Operand(CLI::App *c, const char *name, std::string *field, const char *help) {
  return c->add_option(name, *field, help)->required();
}

CLI::Option *Address(CLI::App *c, const char *name, std::string *field, const char *help) {
  return Text(c, name, "URL", field, help)->required()->check(Rule(kAddress));
}

// May be given more than once; each value is kept.
CLI::Option *Repeated(CLI::App *c, const char *name, const char *value, std::vector<std::string> *field,
                      const char *help) {
  return c->add_option(name, *field, help)
      ->type_name(value)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

CLI::Option *Number(CLI::App *c, const char *name, uint32_t *field, uint32_t min, uint32_t max, const char *help) {
  return c
      ->add_option_function<std::string>(
          name, [=](const std::string &v) { ParseNumber(v, max, field); }, help)
      ->type_name("N")
      ->check(Rule(NumberIn(min, max)));
}

// A day as YYYY-MM-DD, kept as days since 1970-01-01.
CLI::Option *Date(CLI::App *c, const char *name, bool *given, int32_t *day, const char *help) {
  return c
      ->add_option_function<std::string>(
          name, [=](const std::string &v) { *given = ParseIsoDate(v.c_str(), day); }, help)
      ->type_name("DATE")
      ->check(Rule(kDate));
}

CLI::Option *Switch(CLI::App *c, const char *name, bool *field, const char *help) {
  return c->add_flag(name, *field, help)->disable_flag_override();
}

// ---- The commands ---------------------------------------------------------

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

const char *const kFlagsHelp = "payload flags word (bit 1: do not ask before replacing an installation)";
const char *const kQuietHelp = "no progress on stderr";
const char *const kDictHelp = "LZMA dictionary size in MiB (default 32)";

struct CommandWord {
  const char *word;
  PackCommand command;
};

const CommandWord kWords[] = {
    {"full", kCommandFull},       {"delta", kCommandDelta},     {"web", kCommandWeb},
    {"inspect", kCommandInspect}, {"extract", kCommandExtract}, {"release", kCommandRelease},
    {"index", kCommandIndex},     {"reports", kCommandReports},
};

const char *WordOf(PackCommand command) {
  for (const CommandWord &w : kWords)
    if (w.command == command) return w.word;
  return nullptr;
}

// The whole command line: every command and each of its options, defined
// once; the parser and help both read it.
struct Definitions {
  CLI::App app{"", "qnpack"};
  CLI::Option *old = nullptr, *oldInstaller = nullptr;  // delta's choice of the old version
  std::vector<CLI::Option *> indexModes;
};

CLI::App *Command(CLI::App *app, const char *word, const char *summary, const char *text) {
  CLI::App *c = app->add_subcommand(word, summary);
  c->footer(text);
  return c;
}

// Signing, stale staging folders, and the index kept true to a set's files.
void DefineSetOptions(Definitions *d, PackOptions *o, CLI::App *release, CLI::App *index) {
  Text(release, "--sign-command", "CMD", &o->signCommand,
       "run CMD on every installer before it is hashed: {in} is the installer, {out} where CMD\n"
       "writes the signed one (without {out}, CMD signs in place). No shell: CMD is split into\n"
       "words once ('...' and \"...\" quote) and the paths replace {in}/{out} inside words as they are")
      ->check(Rule(kNotEmpty));
  Switch(release, "--clean-stale", &o->cleanStale,
         "remove the staging folders that earlier runs left beside OUTDIR when they were killed");
  struct Mode {
    const char *name;
    IndexMode mode;
    const char *help;
  };
  const Mode modes[] = {
      {"--check", kIndexCheck, "check every file's size and SHA-256 against the index of SET"},
      {"--rewrite", kIndexRewrite, "make the index of SET anew from its files (after signing them)"},
      {"--build", kIndexBuild,
       "write the index of SET, a folder of installers made by separate full, web and delta runs\n"
       "(--previous: the shipped installers the deltas start from)"},
  };
  for (const Mode &m : modes) {
    IndexMode mode = m.mode;
    d->indexModes.push_back(
        index->add_flag_callback(m.name, [o, mode] { o->indexMode = mode; }, m.help)->disable_flag_override());
  }
  for (CLI::Option *a : d->indexModes)
    for (CLI::Option *b : d->indexModes)
      if (a != b) a->excludes(b);
  Repeated(index, "--previous", "FILE", &o->previous, "with --build: a full installer already shipped");
  index
      ->add_option_function<std::string>(
          "--max-delta-ratio", [o](const std::string &v) { ParseRatio(v, &o->maxDeltaRatio); },
          "with --build: a delta larger than R times the full installer is not kept (default 0.8)")
      ->type_name("R")
      ->check(Rule(kRatio));
}

// SET INSTALLED chooses a file; --check, --rewrite and --build take SET alone.
bool CheckIndex(PackOptions *o, std::string *error) {
  bool choose = o->indexMode == kIndexChoose;
  if (choose == o->installed.empty()) {
    *error = choose ? "index takes a release set's folder and an installed folder or \"inst_ver.dat\" file"
                    : "index --check, --rewrite and --build take the set's folder alone";
    return false;
  }
  if ((o->indexMode == kIndexBuild) == o->previous.empty()) {
    *error = o->previous.empty() ? "index --build needs --previous (each shipped full installer)"
                                 : "--previous belongs to index --build";
    return false;
  }
  return true;
}

void Define(Definitions *d, PackOptions *o, ReportsOptions *r) {
  CLI::App &app = d->app;
  app.description("Builds full, delta and web installers from a stub and a tree of files, shows or unpacks\n"
                  "what an installer carries, makes release sets and reads the web installer's reports.");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.require_subcommand(1);
  app.get_formatter()->column_width(26);

  CLI::App *full = Command(&app, "full", "pack a directory into a full installer",
                           "Packs every regular file below DIR into a full installer: OUT is STUB with the\n"
                           "compressed archive appended. Names are sorted by their bytes; symbolic links are refused.");
  CLI::App *delta = Command(
      &app, "delta", "make a delta installer from an old and a new directory",
      "Makes a delta installer that turns the installed files of the old version (DIR of --old, or\n"
      "the files a shipped full installer FILE installs) into the new version (DIR of --new). The\n"
      "installer checks every old file's size and digest.");
  CLI::App *web = Command(&app, "web", "make a web installer from download addresses",
                          "Makes a web installer whose payload is the list of download addresses; the installer\n"
                          "downloads from the second address when there are two or more, else from the first.");
  CLI::App *inspect = Command(&app, "inspect", "show what an installer carries",
                              "Shows the payload of an installer: trailer, header, body digest, compression, archive\n"
                              "type and entries, old-file list and patch header of a delta, or the address list.");
  CLI::App *extract = Command(&app, "extract", "write an installer's files to a directory, as the installer would",
                              "Decodes the payload as the installer does and writes its files below DIR. A delta\n"
                              "installer needs --old, the directory holding the previous version's files.");
  CLI::App *release = Command(
      &app, "release", "make the full, web and delta installers of a version and their index",
      "Makes the release set of the version in DIR: the full installer, the web installer (downloading\n"
      "the full installer from URL/<its name>), a delta from each shipped full installer FILE, and\n"
      "index.json with every file's size, SHA-256 and the installed identities it needs and gives.\n"
      "OUTDIR must not exist or be empty; it appears only when the whole set is complete. A summary\n"
      "table goes to stdout.");
  CLI::App *index = Command(&app, "index", "say which file of a release set an installed client should get",
                            "Says which file of the release set in folder SET a client should get, and why.\n"
                            "INSTALLED is the client's install folder or its \"inst_ver.dat\" file.");
  CLI::App *reports = Command(
      &app, "reports", "summarise the web installer's result reports from access logs",
      "Reads the web installer's result reports (GET /?m=...) from access logs in the common or\n"
      "combined format, plain or gzip-compressed, or from files of bare m= values (\"-\" reads\n"
      "standard input), and prints a summary. Lines that are not valid reports are counted by\n"
      "reason and never stop the run. --csv and --jsonl replace the uid by a keyed hash (uidHash)\n"
      "whose key comes from --uid-key-file or QNPACK_UID_KEY.");

  for (CLI::App *c : {full, delta, web, release}) Needed(c, "--stub", "STUB", &o->stub, "the installer stub");
  Needed(full, "--in", "DIR", &o->in, "the tree to pack");
  d->old = Text(delta, "--old", "DIR", &o->old, "the old version's files")->check(Rule(kNotEmpty));
  d->oldInstaller = Text(delta, "--old-installer", "FILE", &o->oldInstaller,
                         "the old version as the full installer that shipped it")
                        ->check(Rule(kNotEmpty));
  Text(extract, "--old", "DIR", &o->old, "the previous version's files (for a delta installer)");
  for (CLI::App *c : {delta, release}) Needed(c, "--new", "DIR", &o->neu, "the new version's files");
  Repeated(release, "--previous", "FILE", &o->previous, "a full installer already shipped (one or more)")->required();
  Repeated(web, "--url", "URL", &o->urls, "a download address (one or more)")->required()->check(Rule(kAddress));
  Address(release, "--url-base", &o->urlBase, "where the set will be served");
  for (CLI::App *c : {full, delta, web}) Needed(c, "-o,--out", "OUT", &o->out, "the installer to write");
  Needed(release, "-o,--out", "OUTDIR", &o->out, "the folder of the set");
  for (CLI::App *c : {full, delta, web}) Number(c, "--flags", &o->flags, 0, 0xFFFF, kFlagsHelp);
  Number(delta, "--jobs", &o->jobs, 1, 256,
         "threads that compare and compress (default: one per core); the output is the same bytes for any number");
  Number(release, "--jobs", &o->jobs, 1, 256,
         "deltas made at the same time (default: one per core); the output is the same bytes for any number");
  release
      ->add_option_function<std::string>(
          "--max-delta-ratio", [o](const std::string &v) { ParseRatio(v, &o->maxDeltaRatio); },
          "a delta larger than R times the full installer is not kept (default 0.8)")
      ->type_name("R")
      ->check(Rule(kRatio));
  Number(release, "--memory-mib", &o->memoryMib, 1, 1u << 20,
         "memory budget of the jobs together (default 4096); a job that would not fit waits for others to finish");
  for (CLI::App *c : {delta, release}) {
    c->add_option_function<std::string>(
         "--patch-kind",
         [o](const std::string &v) {
           o->patchKind = v == "plain" ? kPatchPlain : v == "dictionary" ? kPatchDictionary : kPatchAuto;
         },
         "auto: the smallest of the plain patch, the one that predicts moved references in Windows executables "
         "and the one coded with the old files as dictionary; plain: only the plain patch; dictionary: only the "
         "dictionary one (default: " +
             std::string(kDefaultPatchKind == kPatchAuto ? "auto" : "plain") + ")")
        ->type_name("KIND")
        ->check(Rule(kPatchKind));
  }
  for (CLI::App *c : {full, delta, release}) Number(c, "--dict-mib", &o->dictMib, 1, 1024, kDictHelp);
  Operand(inspect, "FILE", &o->file, "the installer");
  Operand(extract, "FILE", &o->file, "the installer");
  Operand(extract, "DIR", &o->dir, "where its files go");
  Operand(index, "SET", &o->set, "the release set's folder");
  index->add_option("INSTALLED", o->installed, "an installed folder or its \"inst_ver.dat\" file");
  DefineSetOptions(d, o, release, index);

  CLI::Option *logs = reports->add_option("LOG", r->logs, "access logs, plain or .gz; \"-\" reads standard input");
  Date(reports, "--since", &r->hasSince, &r->since,
       "only reports logged on this day or later (YYYY-MM-DD, the server's local date)");
  Date(reports, "--until", &r->hasUntil, &r->until, "only reports logged on this day or before");
  Text(reports, "--csv", "FILE", &r->csv, "one decoded record per report, as CSV");
  Text(reports, "--jsonl", "FILE", &r->jsonl, "one decoded record per report, as JSON Lines");
  Text(reports, "--html", "FILE", &r->html, "the summary as one self-contained page with charts");
  Text(reports, "--uid-key-file", "FILE", &r->uidKeyFile, "the key of the uid hash");
  Switch(reports, "--keep-uid", &r->exportOptions.keepUid, "write the uid itself instead of its hash");
  Switch(reports, "--verbose", &r->verbose, "name each invalid line by file and line number on stderr");
  Switch(reports, "--sql-schema", &r->sqlSchema,
         "print the PostgreSQL table of the --csv records and the psql command that loads them, and read nothing")
      ->excludes(logs);

  for (CLI::App *c : {full, delta, web, inspect, extract, release, index}) Switch(c, "--quiet", &o->quiet, kQuietHelp);
  Switch(reports, "--quiet", &r->quiet, kQuietHelp);
}

void Reset(PackOptions *o, ReportsOptions *r) {
  *o = PackOptions();
  o->command = kCommandNone;
  o->help = false;
  o->quiet = false;
  o->flags = 0;
  o->dictMib = 32;
  o->jobs = 0;
  o->patchKind = kDefaultPatchKind;
  o->maxDeltaRatio = 0.8;
  o->memoryMib = 0;
  *r = ReportsOptions();
  r->hasSince = r->hasUntil = r->verbose = r->quiet = r->sqlSchema = false;
  r->since = r->until = 0;
  r->exportOptions.keepUid = false;
}

// Rules across the options of a command, after each option's own.
bool CheckCommand(const Definitions &d, PackOptions *o, std::string *error) {
  switch (o->command) {
    case kCommandFull:
      return CheckArchiveFlags(o, error);
    case kCommandDelta:
      if (d.old->count() + d.oldInstaller->count() != 1) {
        *error = d.old->count() ? "give the old version once: --old DIR or --old-installer FILE"
                                : "missing --old DIR or --old-installer FILE";
        return false;
      }
      return CheckArchiveFlags(o, error);
    case kCommandWeb:
      return CheckWebFlags(o, error);
    case kCommandIndex:
      return CheckIndex(o, error);
    default:
      return true;
  }
}

}  // namespace

bool ParseCommandLine(int argc, const char *const *argv, PackOptions *o, ReportsOptions *reports,
                      std::string *error) {
  Reset(o, reports);
  if (argc < 2) {
    *error = "no command given (try --help)";
    return false;
  }
  std::string word = argv[1];
  if (word == "help") {
    o->help = true;
    return true;
  }
  for (const CommandWord &w : kWords)
    if (word == w.word) o->command = w.command;
  if (o->command == kCommandNone && word != "--help" && word != "-h") {
    *error = "unknown command \"" + word + "\" (try --help)";
    return false;
  }
  Definitions d;
  Define(&d, o, reports);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    d.app.parse(args);
  } catch (const CLI::CallForHelp &) {
    o->help = true;
    return true;
  } catch (const CLI::ParseError &e) {
    *error = word + ": " + e.what() + " (try qnpack " + word + " --help)";
    return false;
  }
  if (CheckCommand(d, o, error)) return true;
  *error = word + ": " + *error + " (try qnpack " + word + " --help)";
  return false;
}

bool ParseCommandLine(int argc, const char *const *argv, PackOptions *o, std::string *error) {
  ReportsOptions reports;
  return ParseCommandLine(argc, argv, o, &reports, error);
}

std::string CommandHelp(PackCommand command) {
  PackOptions o;
  ReportsOptions r;
  Reset(&o, &r);
  Definitions d;
  Define(&d, &o, &r);
  const char *word = WordOf(command);
  if (!word) return d.app.help();
  return d.app.get_subcommand(word)->help("qnpack");
}
