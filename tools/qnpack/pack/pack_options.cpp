/*
 * Defines the command-line options of the full, delta and web commands and the cross-option rule
 * that each command hands back in *check. The shared groups (stub, output, jobs, patch kind and
 * dictionary size) are exported so release can compose them as well. The flags word is parsed as a
 * plain number and narrowed only later, when the caller runs the check: CheckArchiveFlags for full
 * and delta, and CheckWebFlags for web, which also sets the web bit.
 */
#include "pack/pack_options.h"

#include "cli/option_kinds.h"
#include "payload/format/payload_format.h"

namespace {

// An empty string accepts the value and any other string is the error shown, so only the four
// listed words reach the callback in DefinePatchKindOption.
const Check kPatchKind = [](std::string &v) {
  return v == "auto" || v == "plain" || v == "dictionary" || v == "regions"
             ? std::string()
             : "\"" + v + "\": not auto, plain, dictionary or regions";
};

void DefineFlagsOption(CLI::App *c, uint32_t *flags) {
  // The range stops at 0xFFFF so the later cast to a 16-bit flags word keeps every bit that was
  // given.
  Number(c, "--flags", flags, 0, 0xFFFF, "payload flags word (bit 1: do not ask before replacing an installation)");
}

// The web installer bit is what "web" is for; the other bits above the
// defined ones are reserved and written as 0.
bool CheckArchiveFlags(uint32_t flags, std::string *error) {
  // Passes only when no bit other than kFlagNoReplaceQuestion is set; any other bit, the web bit
  // included, is refused.
  if (!(flags & ~static_cast<uint32_t>(kFlagNoReplaceQuestion))) return true;
  *error = "--flags: only bit 1 may be set (bit 0 marks a web installer: use \"web\")";
  return false;
}

bool CheckWebFlags(uint32_t *flags, std::string *error) {
  // The web bit may be given explicitly without error; every bit outside the two defined ones is
  // refused.
  if (*flags & ~static_cast<uint32_t>(kFlagWebInstaller | kFlagNoReplaceQuestion)) {
    *error = "--flags: only bits 0 and 1 are defined";
    return false;
  }
  *flags |= kFlagWebInstaller;
  return true;
}

}  // namespace

void DefineStubOption(CLI::App *c, std::string *stub) { Needed(c, "--stub", "STUB", stub, "the installer stub"); }

void DefineOutputOption(CLI::App *c, const char *value, std::string *out, const char *help) {
  // The name string gives the option both the short form -o and the long form --out.
  Needed(c, "-o,--out", value, out, help);
}

// The range starts at 1, so 0 cannot be typed; DeltaOptions' default of 0 is the only way to get
// one thread per core.
void DefineJobsOption(CLI::App *c, uint32_t *jobs, const char *help) { Number(c, "--jobs", jobs, 1, 256, help); }

void DefinePatchKindOption(CLI::App *c, PatchKind *kind) {
  c->add_option_function<std::string>(
       "--patch-kind",
       [kind](const std::string &v) {
         *kind = v == "plain"        ? kPatchPlain
                 : v == "dictionary" ? kPatchDictionary
                 : v == "regions"    ? kPatchRegions
                                     : kPatchAuto;
       },
       "auto: the smallest of the plain patch, the one that predicts moved references in Windows executables, "
       "and the one coded with the old files as dictionary; "
       "plain: only the plain patch; dictionary: only the dictionary one; regions: only the one that chooses "
       "between the aligned and the dictionary coding file by file (default: " +
           std::string(kDefaultPatchKind == kPatchAuto ? "auto" : "plain") + ")")
      ->type_name("KIND")
      ->check(Rule(kPatchKind));
}

void DefineDictMibOption(CLI::App *c, uint32_t *dictMib) {
  // The limit of 1024 keeps the byte count in 32 bits: SettingsWithDictionary shifts by 20, and
  // 1024 << 20 is 2^30.
  Number(c, "--dict-mib", dictMib, 1, 1024, "LZMA dictionary size in MiB (default 32)");
}

CLI::App *DefineFullCommand(CLI::App *app, FullOptions *o, CrossCheck *check) {
  CLI::App *c = Command(app, "full", "pack a directory into a full installer",
                        "Packs every regular file below DIR into a full installer: OUT is STUB with the\n"
                        "compressed archive appended. Names are sorted by their bytes; symbolic links are refused.");
  DefineStubOption(c, &o->stub);
  Needed(c, "--in", "DIR", &o->in, "the tree to pack");
  DefineOutputOption(c, "OUT", &o->out, "the installer to write");
  DefineFlagsOption(c, &o->flags);
  DefineDictMibOption(c, &o->dictMib);
  *check = [o](std::string *error) { return CheckArchiveFlags(o->flags, error); };
  return c;
}

CLI::App *DefineDeltaCommand(CLI::App *app, DeltaOptions *o, CrossCheck *check) {
  CLI::App *c = Command(
      app, "delta", "make a delta installer from an old and a new directory",
      "Makes a delta installer that turns the installed files of the old version (DIR of --old, or\n"
      "the files a shipped full installer FILE installs) into the new version (DIR of --new). The\n"
      "installer checks every old file's size and digest.");
  DefineStubOption(c, &o->stub);
  // Both old-version options are optional on their own; the cross check below requires exactly one
  // of them.
  CLI::Option *old = Given(c, "--old", "DIR", &o->old, "the old version's files");
  CLI::Option *oldInstaller =
      Given(c, "--old-installer", "FILE", &o->oldInstaller, "the old version as the full installer that shipped it");
  Needed(c, "--new", "DIR", &o->newTree, "the new version's files");
  DefineOutputOption(c, "OUT", &o->out, "the installer to write");
  DefineFlagsOption(c, &o->flags);
  DefineJobsOption(c, &o->jobs,
                   "threads that compare and compress (default: one per core); the output is the same bytes for any "
                   "number");
  DefinePatchKindOption(c, &o->patchKind);
  DefineDictMibOption(c, &o->dictMib);
  *check = [o, old, oldInstaller](std::string *error) {
    // Giving both makes the sum 2 and old->count() non-zero, which produces the first message;
    // giving neither makes the sum 0, which produces the second.
    if (old->count() + oldInstaller->count() != 1) {
      *error = old->count() ? "give the old version once: --old DIR or --old-installer FILE"
                            : "missing --old DIR or --old-installer FILE";
      return false;
    }
    // "-" for both options would read standard input twice, so the pair is refused.
    if (o->stub == "-" && o->oldInstaller == "-") {
      *error = "--stub - and --old-installer -: standard input can be read once";
      return false;
    }
    return CheckArchiveFlags(o->flags, error);
  };
  return c;
}

CLI::App *DefineWebCommand(CLI::App *app, WebOptions *o, CrossCheck *check) {
  CLI::App *c = Command(app, "web", "make a web installer from download addresses",
                        "Makes a web installer whose payload is the list of download addresses; the installer\n"
                        "downloads from the second address when there are two or more, else from the first.");
  DefineStubOption(c, &o->stub);
  // At least one --url is required, and each address is checked with the kAddress rule.
  Repeated(c, "--url", "URL", &o->urls, "a download address (one or more)")->required()->check(Rule(kAddress));
  DefineOutputOption(c, "OUT", &o->out, "the installer to write");
  DefineFlagsOption(c, &o->flags);
  *check = [o](std::string *error) { return CheckWebFlags(&o->flags, error); };
  return c;
}
