#include "release/sign_command.h"

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// One shell word, whatever the path holds.
std::string ShellQuoted(const std::string &text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ReplaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The child gets back the signals the release tool keeps to itself, so that
// Ctrl-C stops the signing tool too.
int RunShell(const std::string &line) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // What the command prints goes to stderr: stdout is the summary table's.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, 2, 1);
  const char *argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  pid_t pid;
  int spawned = posix_spawn(&pid, "/bin/sh", &files, &attr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool SignInstaller(const std::string &command, const std::string &path, const std::string &label, std::string *error) {
  std::string signedPath = path + ".signed";
  bool toOut = command.find("{out}") != std::string::npos;
  std::string line = ReplaceAll(ReplaceAll(command, "{in}", ShellQuoted(path)), "{out}", ShellQuoted(signedPath));
  int code = RunShell(line);
  if (code != 0) {
    remove(signedPath.c_str());
    *error = label + ": the sign command " + (code < 0 ? "could not start" : "failed with exit code " + std::to_string(code));
    return false;
  }
  if (!toOut) return true;
  struct stat st;
  if (stat(signedPath.c_str(), &st) != 0 || rename(signedPath.c_str(), path.c_str()) != 0) {
    remove(signedPath.c_str());
    *error = label + ": the sign command wrote no signed file at {out}";
    return false;
  }
  return true;
}
