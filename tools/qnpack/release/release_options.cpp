/*
 * Declares the "release" and "index" subcommands on a CLI11 app, binding each option to a field of
 * ReleaseOptions or IndexOptions. Each Define function also stores a CrossCheck closure in *check,
 * holding rules that single options cannot express. For "index", exactly one mode must match
 * whether INSTALLED and --previous are given. Neither command accepts "-" for --previous, and
 * "release" refuses "-" as its output. The closures capture o, so they read the option values that
 * parsing fills in.
 */
#include "release/release_options.h"

#include "cli/option_kinds.h"

namespace {

// when: the mode it belongs to, or "" for the whole command.
void DefineMaxDeltaRatioOption(CLI::App *c, double *ratio, const char *when) {
  // when is joined to the help text with no separator, so "with --build: " reads as a prefix and
  // "" leaves the plain text.
  Ratio(c, "--max-delta-ratio", ratio,
        std::string(when) + "a delta larger than R times the full installer is not kept (default 0.8)");
}

// SET INSTALLED chooses a file; --check, --rewrite and --build take SET alone.
bool CheckIndex(const IndexOptions &o, std::string *error) {
  // Choosing a file needs INSTALLED, and every other mode forbids it. The comparison fails exactly
  // when the two disagree.
  bool choose = o.mode == kIndexChoose;
  if (choose == o.installed.empty()) {
    *error = choose ? "index takes a release set's folder and an installed folder or \"inst_ver.dat\" file"
                    : "index --check, --rewrite and --build take the set's folder alone";
    return false;
  }
  // The same pairing for --build and --previous: --build requires at least one --previous, and any
  // other mode refuses it.
  if ((o.mode == kIndexBuild) == o.previous.empty()) {
    *error = o.previous.empty() ? "index --build needs --previous (each shipped full installer)"
                                : "--previous belongs to index --build";
    return false;
  }
  return true;
}

// A shipped installer is read once to learn its version and again by its
// delta's job, which standard input cannot give twice.
bool CheckShippedFiles(const std::vector<std::string> &previous, std::string *error) {
  // Any "-" in the list fails, whatever its position.
  for (const std::string &p : previous) {
    if (p != "-") continue;
    *error = "--previous -: a shipped installer is read more than once; give its file";
    return false;
  }
  return true;
}

}  // namespace

CLI::App *DefineReleaseCommand(CLI::App *app, ReleaseOptions *o, CrossCheck *check) {
  CLI::App *c = Command(
      app, "release", "make the full, web and delta installers of a version and their index",
      "Makes the release set of the version in DIR: the full installer, the web installer (downloading\n"
      "the full installer from URL/<its name>), a delta from each shipped full installer FILE, and\n"
      "index.json with every file's size, SHA-256 and the installed identities it needs and gives.\n"
      "OUTDIR must not exist or be empty; it appears only when the whole set is complete. A summary\n"
      "table goes to stdout.");
  DefineStubOption(c, &o->stub);
  Needed(c, "--new", "DIR", &o->newTree, "the new version's files");
  // At least one shipped installer is required, because the set always includes deltas.
  Repeated(c, "--previous", "FILE", &o->previous, "a full installer already shipped (one or more)")->required();
  Address(c, "--url-base", &o->urlBase, "where the set will be served");
  DefineOutputOption(c, "OUTDIR", &o->out, "the folder of the set");
  DefineJobsOption(c, &o->jobs,
                   "deltas made at the same time (default: one per core); the output is the same bytes for any number");
  DefineMaxDeltaRatioOption(c, &o->maxDeltaRatio, "");
  Number(c, "--memory-mib", &o->memoryMib, 1, 1u << 20,
         "memory budget of the jobs together (default 4096); a job that would not fit waits for others to finish");
  DefinePatchKindOption(c, &o->patchKind);
  DefineDictMibOption(c, &o->dictMib);
  Given(c, "--sign-command", "CMD", &o->signCommand,
        "run CMD on every installer before it is hashed: {in} is the installer, {out} where CMD\n"
        "writes the signed one (without {out}, CMD signs in place). No shell: CMD is split into\n"
        "words once ('...' and \"...\" quote) and the paths replace {in}/{out} inside words as they are");
  Switch(c, "--clean-stale", &o->cleanStale,
         "remove the staging folders that earlier runs left beside OUTDIR when they were killed");
  *check = [o](std::string *error) {
    // "-" conventionally means stdout, which cannot hold a set of several files and an index.
    if (o->out == "-") {
      *error = "-o -: a release set is a folder of files; give the folder";
      return false;
    }
    return CheckShippedFiles(o->previous, error);
  };
  return c;
}

CLI::App *DefineIndexCommand(CLI::App *app, IndexOptions *o, CrossCheck *check) {
  CLI::App *c = Command(app, "index", "say which file of a release set an installed client should get",
                        "Says which file of the release set in folder SET a client should get, and why.\n"
                        "INSTALLED is the client's install folder or its \"inst_ver.dat\" file.");
  Operand(c, "SET", &o->set, "the release set's folder");
  c->add_option("INSTALLED", o->installed, "an installed folder or its \"inst_ver.dat\" file");
  const struct {
    const char *name;
    IndexMode mode;
    const char *help;
  } modes[] = {
      {"--check", kIndexCheck, "check every file's size and SHA-256 against the index of SET"},
      {"--rewrite", kIndexRewrite, "make the index of SET anew from its files (after signing them)"},
      {"--build", kIndexBuild,
       "write the index of SET, a folder of installers made by separate full, web and delta runs\n"
       "(--previous: the shipped installers the deltas start from)"},
  };
  std::vector<CLI::Option *> flags;
  for (const auto &m : modes) {
    IndexMode mode = m.mode;
    // mode is copied into the closure so each flag sets its own value. disable_flag_override
    // refuses a given value such as --check=false.
    flags.push_back(c->add_flag_callback(m.name, [o, mode] { o->mode = mode; }, m.help)->disable_flag_override());
  }
  // Each pair of mode flags excludes the other, so at most one mode is given. Without one, o->mode
  // keeps whatever value it had before parsing.
  for (CLI::Option *a : flags)
    for (CLI::Option *b : flags)
      if (a != b) a->excludes(b);
  Repeated(c, "--previous", "FILE", &o->previous, "with --build: a full installer already shipped");
  DefineMaxDeltaRatioOption(c, &o->maxDeltaRatio, "with --build: ");
  *check = [o](std::string *error) { return CheckIndex(*o, error) && CheckShippedFiles(o->previous, error); };
  return c;
}
