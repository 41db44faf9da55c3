// qnpack: builds full, delta and web installers from a stub and a tree of
// files, and shows or unpacks what an installer carries.
#include <stdio.h>
#include <sys/stat.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/exit_codes.h"
#include "io/file_system.h"
#include "io/interrupt_cleanup.h"
#include "io/progress.h"
#include "options.h"
#include "pack/extract_command.h"
#include "pack/inspect.h"
#include "pack/pack_commands.h"
#include "release/index_command.h"
#include "release/release_command.h"
#include "reports/reports_command.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "common/text.h"
#endif

namespace {

#ifdef _WIN32
// Paths are UTF-8 inside the tool; the ANSI argv of Windows is not.
std::vector<std::string> Utf8Arguments(int argc, char **argv) {
  std::vector<std::string> args;
  int count = 0;
  // The arguments come from the wide command line, not from argv.
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; i++) {
    // One UTF-16 unit becomes at most three UTF-8 bytes, plus one byte for the terminator.
    std::string arg(wcslen(wide[i]) * 3 + 1, '\0');
    int n = Utf16ToUtf8(wide[i], &arg[0], static_cast<int>(arg.size()));
    // A negative result leaves the argument empty.
    arg.resize(n < 0 ? 0 : static_cast<size_t>(n));
    args.push_back(arg);
  }
  // Frees the array that CommandLineToArgvW allocated.
  if (wide) LocalFree(wide);
  return args;
}
#else
// On other systems the arguments are taken as bytes, as they are.
std::vector<std::string> Utf8Arguments(int argc, char **argv) { return std::vector<std::string>(argv, argv + argc); }
#endif

int Fail(const std::string &message, int code) {
  fprintf(stderr, "qnpack: error: %s\n", message.c_str());
  return code;
}

int RunInspect(const InspectOptions &o) {
  std::vector<uint8_t> file;
  std::string error;
  if (!ReadWholeFile(o.file, &file, &error)) return Fail(error, kQnpackFailed);
  std::string report, problem;
  bool ok = DescribeInstaller(file.data(), file.size(), &report, &problem);
  // The report is printed even when describing fails, so the part that was read shows before the
  // error.
  fputs(report.c_str(), stdout);
  fflush(stdout);
  return ok ? kQnpackSuccess : Fail(o.file + ": " + problem, kQnpackFailed);
}

// A notice on stderr that -v asks for.
void Note(const CommonOptions &common, const std::string &text) {
  if (common.verbose) fprintf(stderr, "qnpack: %s\n", text.c_str());
}

std::string Sized(const std::string &path) {
  struct stat st;
  // When stat fails, only the path is named.
  if (stat(path.c_str(), &st) != 0) return path;
  return path + " (" + std::to_string(static_cast<unsigned long long>(st.st_size)) + " bytes)";
}

void NoteWritten(const CommonOptions &common, const std::string &out) {
  Note(common, out == "-" ? "wrote the installer to standard output" : "wrote " + Sized(out));
}

// An installer is no text for a terminal; "-o -" wants a file or a pipe.
bool RefuseTerminalOutput(const std::string &out, std::string *error) {
  // Only "-" is checked; a named file is never refused here.
  if (out != "-" || !StdoutIsTerminal()) return false;
  *error = "-o -: standard output is a terminal; redirect it to a file or a pipe";
  return true;
}

const std::string &OutputOf(const CommandLine &line) {
  // Static, so the returned reference stays valid; commands without an installer output give an
  // empty string, which is never "-".
  static const std::string kNone;
  switch (line.command) {
    case kCommandFull:
      return line.full.out;
    case kCommandDelta:
      return line.delta.out;
    case kCommandWeb:
      return line.web.out;
    default:
      return kNone;
  }
}

int RunCommand(int argc, char **argv) {
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  std::vector<const char *> pointers;
  // The pointers point into args, which must outlive the parse.
  for (const std::string &a : args) pointers.push_back(a.c_str());
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(static_cast<int>(pointers.size()), pointers.data(), &line, &error))
    return Fail(error, kQnpackUsage);
  if (line.version) {
    fputs("qnpack " QN_TOOL_VERSION "\n", stdout);
    return kQnpackSuccess;
  }
  if (line.help) {
    fputs(CommandHelp(line.command).c_str(), stdout);
    return kQnpackSuccess;
  }
  // Checked before any command runs, so nothing is built for a terminal that would refuse it.
  if (RefuseTerminalOutput(OutputOf(line), &error)) return Fail(error, kQnpackUsage);
  const CommonOptions &common = line.common;
  bool terminal = StderrIsTerminal();
  // Progress is off with quiet; otherwise it is on when it is asked for always, or asked for on a
  // terminal and stderr is one. It starts with an empty stage and lastPercent -1.
  ProgressLine progress = {!common.quiet && (common.progress == kProgressAlways ||
                                             (common.progress == kProgressOnTerminal && terminal)),
                           "", -1};
  // When stderr is not a terminal, output is plain even if --progress turned it on.
  progress.plain = !terminal;
  bool ok = false;
  switch (line.command) {
    case kCommandFull:
      ok = RunFull(line.full, &progress, &error);
      if (ok) NoteWritten(common, line.full.out);
      break;
    case kCommandDelta:
      ok = RunDelta(line.delta, &progress, &error);
      if (ok) NoteWritten(common, line.delta.out);
      break;
    case kCommandWeb:
      ok = RunWeb(line.web, &progress, &error);
      if (ok) NoteWritten(common, line.web.out);
      break;
    case kCommandExtract:
      ok = RunExtract(line.extract, &progress, &error);
      if (ok) Note(common, "wrote the files of " + line.extract.file + " below " + line.extract.dir);
      break;
    case kCommandInspect: {
      // Inspect returns its own exit code, and has already printed any error through Fail.
      int code = RunInspect(line.inspect);
      if (code == kQnpackSuccess)
        Note(common, "read " + (line.inspect.file == "-" ? "standard input" : Sized(line.inspect.file)));
      return code;
    }
    case kCommandRelease:
      ok = RunRelease(line.release, &progress, &error);
      if (ok) Note(common, "wrote the set " + line.release.out);
      break;
    case kCommandIndex:
      ok = RunIndex(line.index, &error);
      if (ok) Note(common, "read the index of " + line.index.set);
      break;
    case kCommandReports:
      // Reports returns its own exit code, and Fail is not called for it.
      return RunReportsCommand(line.reports, common.verbose, &progress);
    default:
      break;
  }
  return ok ? kQnpackSuccess : Fail(error, kQnpackFailed);
}

}  // namespace

// Whatever a command leaves unfinished (a staging folder, a temporary file)
// is removed when it ends by a signal or by running out of memory.
int main(int argc, char **argv) {
  // Signal handling is set up before any command can create a path to clean up.
  WatchInterruptSignals();
  try {
    return RunCommand(argc, argv);
  } catch (const std::bad_alloc &) {
    RemoveWatchedPaths();
    return Fail("out of memory", kQnpackFailed);
  } catch (const std::exception &e) {
    RemoveWatchedPaths();
    return Fail(e.what(), kQnpackFailed);
  }
}
