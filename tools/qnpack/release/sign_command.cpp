#include "release/sign_command.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "io/file_system.h"
#include "io/interrupt_cleanup.h"
#include "release/command_words.h"
#include "release/signed_image.h"

extern char **environ;

namespace {

// The installer cannot read a file of 2 GiB or more; a signed file that
// large is no installer.
const uint64_t kLargestInstaller = 0x7fffffff;

// Runs words[0] (looked up in PATH) with the words as its arguments, in a
// process group of its own that a stopped run stops too. Returns its exit
// code, 128 + signal when a signal ended it, or -1 when it could not start.
int RunWords(const std::vector<std::string> &words) {
  std::vector<char *> argv;
  for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child gets back the signals the release tool keeps to itself.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  // What the command prints goes to stderr: stdout is the summary table's.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, 2, 1);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    errno = spawned;
    return -1;
  }
  WatchProcessGroup(pid);
  // The group leaves the registry before the child is reaped, so that a
  // stopped run never signals a group whose id was given out again.
  siginfo_t info;
  while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  UnwatchProcessGroup(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string FolderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Writes bytes over path through a temporary file renamed into place.
bool ReplaceFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error) {
  PendingFile out;
  if (!PendingOpen(&out, path, error)) return false;
  if (!PendingWrite(&out, bytes.data(), bytes.size(), error)) {
    PendingDiscard(&out);
    return false;
  }
  return PendingCommit(&out, error);
}

bool SignInFolder(const std::vector<std::string> &words, bool toOut, const std::string &work,
                  const std::string &label, const std::vector<uint8_t> &built, std::vector<uint8_t> *signedBytes,
                  std::string *error) {
  std::string in = work + "/" + label, out = work + "/signed-" + label;
  if (!WriteFileNoFollow(in, built.data(), built.size(), error)) return false;
  std::vector<std::string> line;
  for (const std::string &w : words) line.push_back(ReplacePlaceholders(w, in, out));
  int code = RunWords(line);
  if (code != 0) {
    *error = label + ": the sign command " +
             (code < 0 ? "could not start (" + line[0] + ": " + strerror(errno) + ")"
                       : "failed with exit code " + std::to_string(code));
    return false;
  }
  std::string readError;
  if (!ReadRegularFile(toOut ? out : in, kLargestInstaller, signedBytes, &readError)) {
    *error = label + ": the sign command left no signed installer at " + (toOut ? "{out}" : "{in}") + " (" +
             readError + ")";
    return false;
  }
  std::string why;
  if (!CheckSignedInstaller(built, *signedBytes, &why)) {
    *error = label + ": the signed file is not the installer that was built: " + why;
    return false;
  }
  return true;
}

}  // namespace

bool SignInstaller(const std::string &command, const std::string &path, const std::string &label, std::string *error) {
  std::vector<std::string> words;
  if (!SplitCommandWords(command, &words, error)) return false;
  bool toOut = false;
  for (const std::string &w : words) toOut = toOut || w.find("{out}") != std::string::npos;
  std::vector<uint8_t> built, signedBytes;
  if (!ReadRegularFile(path, kLargestInstaller, &built, error)) return false;
  std::string work = FolderOf(path) + "/sign-XXXXXX";
  if (!mkdtemp(&work[0])) {
    *error = label + ": cannot create a folder to sign in: " + strerror(errno);
    return false;
  }
  WatchPath(work, true);
  bool ok = SignInFolder(words, toOut, work, label, built, &signedBytes, error);
  RemoveFolderAndFiles(work);
  UnwatchPath(work);
  // The signed bytes held in memory are what is checked and what is written:
  // nothing the command still does to its files reaches the set.
  return ok && ReplaceFile(path, signedBytes, error);
}
