#include "options.h"

#include <stdlib.h>
#include <string.h>

namespace {

const uint32_t kMaxDictMib = 1024;

struct CommandName {
  const char *word;
  PackCommand command;
};
const CommandName kCommands[] = {{"full", kCommandFull},
                                 {"delta", kCommandDelta},
                                 {"web", kCommandWeb},
                                 {"inspect", kCommandInspect},
                                 {"extract", kCommandExtract},
                                 {"release", kCommandRelease},
                                 {"index", kCommandIndex}};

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

// Which options each command takes.
bool Takes(PackCommand c, const std::string &option) {
  if (option == "--quiet") return true;
  if (option == "--stub" || option == "-o" || option == "--out")
    return c == kCommandFull || c == kCommandDelta || c == kCommandWeb || c == kCommandRelease;
  if (option == "--flags") return c == kCommandFull || c == kCommandDelta || c == kCommandWeb;
  if (option == "--dict-mib") return c == kCommandFull || c == kCommandDelta || c == kCommandRelease;
  if (option == "--in") return c == kCommandFull;
  if (option == "--new") return c == kCommandDelta || c == kCommandRelease;
  if (option == "--old-installer") return c == kCommandDelta;
  if (option == "--jobs") return c == kCommandDelta || c == kCommandRelease;
  if (option == "--previous" || option == "--url-base" || option == "--max-delta-ratio" || option == "--memory-mib")
    return c == kCommandRelease;
  if (option == "--old") return c == kCommandDelta || c == kCommandExtract;
  if (option == "--url") return c == kCommandWeb;
  return false;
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

bool Require(const std::string &value, const char *what, std::string *error) {
  if (!value.empty()) return true;
  *error = std::string("missing ") + what;
  return false;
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
  for (const CommandName &c : kCommands)
    if (word == c.word) o->command = c.command;
  if (o->command == kCommandNone) {
    *error = "unknown command \"" + word + "\" (try --help)";
    return false;
  }
  std::vector<std::string> positional;
  for (int i = 2; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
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
    if (!Takes(o->command, arg)) {
      *error = "option " + arg + " is not known to \"" + word + "\" (try " + word + " --help)";
      return false;
    }
    if (arg == "--quiet") {
      if (hasValue) {
        *error = "--quiet takes no value";
        return false;
      }
      o->quiet = true;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (arg == "--stub") o->stub = value;
    else if (arg == "-o" || arg == "--out") o->out = value;
    else if (arg == "--in") o->in = value;
    else if (arg == "--old") o->old = value;
    else if (arg == "--new") o->neu = value;
    else if (arg == "--old-installer") o->oldInstaller = value;
    else if (arg == "--previous") o->previous.push_back(value);
    else if (arg == "--url-base") {
      if (!IsDownloadAddress(value)) {
        *error = "--url-base \"" + value + "\": not an http:// or https:// address";
        return false;
      }
      o->urlBase = value;
    } else if (arg == "--jobs") {
      if (!ParseNumber(value, 256, &o->jobs) || o->jobs == 0) {
        *error = "--jobs needs a number from 1 to 256";
        return false;
      }
    } else if (arg == "--memory-mib") {
      if (!ParseNumber(value, 1u << 20, &o->memoryMib) || o->memoryMib == 0) {
        *error = "--memory-mib needs a number from 1 to 1048576";
        return false;
      }
    } else if (arg == "--max-delta-ratio") {
      if (!ParseRatio(value, &o->maxDeltaRatio)) {
        *error = "--max-delta-ratio needs a number above 0, such as 0.8";
        return false;
      }
    }
    else if (arg == "--url") {
      if (!IsDownloadAddress(value)) {
        *error = "--url \"" + value + "\": not an http:// or https:// address";
        return false;
      }
      o->urls.push_back(value);
    } else if (arg == "--flags") {
      if (!ParseNumber(value, 0xFFFF, &o->flags)) {
        *error = "--flags needs a number from 0 to 65535";
        return false;
      }
    } else if (arg == "--dict-mib") {
      if (!ParseNumber(value, kMaxDictMib, &o->dictMib) || o->dictMib == 0) {
        *error = "--dict-mib needs a number from 1 to 1024";
        return false;
      }
    }
  }

  bool pack = o->command == kCommandFull || o->command == kCommandDelta || o->command == kCommandWeb ||
              o->command == kCommandRelease;
  if (pack) {
    if (!positional.empty()) {
      *error = "unexpected argument \"" + positional[0] + "\"";
      return false;
    }
    if (!Require(o->stub, "--stub", error) || !Require(o->out, "-o", error)) return false;
    // Bit 0 makes a web installer; bits 2-15 are reserved and written as 0.
    uint32_t allowed = o->command == kCommandWeb ? 0x0003u : 0x0002u;
    if (o->flags & ~allowed) {
      *error = o->command == kCommandWeb ? "--flags: only bits 0 and 1 are defined"
                                         : "--flags: only bit 1 may be set (bit 0 marks a web installer: use \"web\")";
      return false;
    }
  }
  switch (o->command) {
    case kCommandFull:
      return Require(o->in, "--in", error);
    case kCommandDelta:
      if (!o->old.empty() && !o->oldInstaller.empty()) {
        *error = "give the old version once: --old DIR or --old-installer FILE";
        return false;
      }
      return (o->oldInstaller.empty() ? Require(o->old, "--old", error) : true) && Require(o->neu, "--new", error);
    case kCommandRelease:
      if (o->previous.empty()) {
        *error = "missing --previous (a release set needs at least one shipped full installer)";
        return false;
      }
      return Require(o->neu, "--new", error) && Require(o->urlBase, "--url-base", error);
    case kCommandIndex:
      if (positional.size() != 2) {
        *error = "index takes a release set's folder and an installed folder or \"inst_ver.dat\" file";
        return false;
      }
      o->set = positional[0];
      o->installed = positional[1];
      return true;
    case kCommandWeb:
      if (o->urls.empty()) {
        *error = "missing --url";
        return false;
      }
      o->flags |= 0x0001;
      return true;
    case kCommandInspect:
      if (positional.size() != 1) {
        *error = "inspect takes one installer file";
        return false;
      }
      o->file = positional[0];
      return true;
    case kCommandExtract:
      if (positional.size() != 2) {
        *error = "extract takes an installer file and a directory";
        return false;
      }
      o->file = positional[0];
      o->dir = positional[1];
      return true;
    default:
      return false;
  }
}

const char *CommandHelp(PackCommand command) {
  switch (command) {
    case kCommandFull:
      return "usage: qnpack full --stub STUB --in DIR -o OUT [--flags N] [--dict-mib N] [--quiet]\n"
             "Packs every regular file below DIR into a full installer: OUT is STUB with the\n"
             "compressed archive appended. Names are sorted by their bytes; symbolic links are refused.\n"
             "  --flags N      payload flags word (bit 1: do not ask before replacing an installation)\n"
             "  --dict-mib N   LZMA dictionary size in MiB (default 32)\n"
             "  --quiet        no progress on stderr\n";
    case kCommandDelta:
      return "usage: qnpack delta --stub STUB (--old DIR | --old-installer FILE) --new DIR -o OUT [--flags N]\n"
             "                   [--dict-mib N] [--jobs N] [--quiet]\n"
             "Makes a delta installer that turns the installed files of the old version (DIR of --old, or\n"
             "the files a shipped full installer FILE installs) into the new version (DIR of --new). The\n"
             "installer checks every old file's size and digest.\n"
             "  --jobs N   threads that compare and compress (default: one per core); the installer is\n"
             "             the same bytes for any number\n";
    case kCommandWeb:
      return "usage: qnpack web --stub STUB --url URL [--url URL ...] -o OUT [--flags N] [--quiet]\n"
             "Makes a web installer whose payload is the list of download addresses; the installer\n"
             "downloads from the second address when there are two or more, else from the first.\n";
    case kCommandInspect:
      return "usage: qnpack inspect FILE\n"
             "Shows the payload of an installer: trailer, header, body digest, compression, archive\n"
             "type and entries, old-file list and patch header of a delta, or the address list.\n";
    case kCommandExtract:
      return "usage: qnpack extract FILE DIR [--old DIR] [--quiet]\n"
             "Decodes the payload as the installer does and writes its files below DIR. A delta\n"
             "installer needs --old, the directory holding the previous version's files.\n";
    case kCommandRelease:
      return "usage: qnpack release --stub STUB --new DIR --previous FILE [--previous FILE ...] --url-base URL\n"
             "                     -o OUTDIR [--jobs N] [--max-delta-ratio R] [--memory-mib N] [--dict-mib N] [--quiet]\n"
             "Makes the release set of the version in DIR: the full installer, the web installer (downloading\n"
             "the full installer from URL/<its name>), a delta from each shipped full installer FILE, and\n"
             "index.json with every file's size, SHA-256 and the installed identities it needs and gives.\n"
             "OUTDIR must not exist or be empty; it appears only when the whole set is complete. A summary\n"
             "table goes to stdout.\n"
             "  --jobs N             deltas made at the same time (default: one per core)\n"
             "  --max-delta-ratio R  a delta larger than R times the full installer is not kept (default 0.8)\n"
             "  --memory-mib N       memory budget of the jobs together (default 4096); a job that would\n"
             "                       not fit waits for others to finish\n";
    case kCommandIndex:
      return "usage: qnpack index SET INSTALLED\n"
             "Says which file of the release set in folder SET a client should get, and why. INSTALLED is\n"
             "the client's install folder or its \"inst_ver.dat\" file.\n";
    default:
      return "usage: qnpack COMMAND [options]   (qnpack COMMAND --help for details)\n"
             "  full      pack a directory into a full installer\n"
             "  delta     make a delta installer from an old and a new directory\n"
             "  web       make a web installer from download addresses\n"
             "  inspect   show what an installer carries\n"
             "  extract   write an installer's files to a directory, as the installer would\n"
             "  release   make the full, web and delta installers of a version and their index\n"
             "  index     say which file of a release set an installed client should get\n"
             "  reports   summarise the web installer's result reports from access logs\n";
  }
}
