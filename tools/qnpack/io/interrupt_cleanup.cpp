#include "io/interrupt_cleanup.h"

#include <errno.h>
#include <stdio.h>

#include <map>
#include <set>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::mutex &RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, bool> &Registry() {
  static std::map<std::string, bool> paths;  // path -> is a folder
  return paths;
}

std::set<int> &Groups() {
  static std::set<int> groups;
  return groups;
}

void RemoveAllLocked() {
  for (const auto &p : Registry()) {
    if (p.second) RemoveFolderAndFiles(p.first);
    else remove(p.first.c_str());
  }
  Registry().clear();
}

#ifndef _WIN32
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void Ignore(int) {}

bool AnyGroupLeft() {
  for (int group : Groups())
    if (kill(-group, 0) == 0) return true;
  return false;
}

// The children's groups are asked to end, then ended: a signing tool must
// not go on writing into a folder that is being removed.
void StopGroupsLocked() {
  for (int group : Groups()) kill(-group, SIGTERM);
  for (int wait = 0; wait < 200 && AnyGroupLeft(); wait++) usleep(10000);
  for (int group : Groups()) kill(-group, SIGKILL);
  for (int wait = 0; wait < 100 && AnyGroupLeft(); wait++) usleep(10000);
}

void TakeSignals(sigset_t set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  // The lock is kept: nothing is renamed into place after this point.
  RegistryLock().lock();
  StopGroupsLocked();
  RemoveAllLocked();
  fprintf(stderr, "qnpack: stopped by signal %d; nothing was left behind\n", sig);
  fflush(stderr);
  signal(sig, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // The first process of a process-id namespace ignores its own default
  // signals; it ends as a shell would report that signal.
  _exit(128 + sig);
}
#endif

}  // namespace

void WatchInterruptSignals() {
#ifndef _WIN32
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) {
    struct sigaction action = {};
    action.sa_handler = Ignore;
    sigaction(sig, &action, nullptr);
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(TakeSignals, set).detach();
#endif
}

void WatchPath(const std::string &path, bool directory) {
  std::lock_guard<std::mutex> held(RegistryLock());
  Registry()[path] = directory;
}

void WatchProcessGroup(int group) {
  std::lock_guard<std::mutex> held(RegistryLock());
  Groups().insert(group);
}

void UnwatchProcessGroup(int group) {
  std::lock_guard<std::mutex> held(RegistryLock());
  Groups().erase(group);
}

void UnwatchPath(const std::string &path) {
  std::lock_guard<std::mutex> held(RegistryLock());
  Registry().erase(path);
}

bool RenameWatched(const std::string &from, const std::string &to, bool noReplace) {
  std::lock_guard<std::mutex> held(RegistryLock());
  bool ok;
#ifdef _WIN32
  (void)noReplace;
  ok = rename(from.c_str(), to.c_str()) == 0;
#else
  if (!noReplace) {
    ok = rename(from.c_str(), to.c_str()) == 0;
  } else {
    ok = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    // File systems without the flag: a hard link fails on an existing name.
    if (!ok && errno == EINVAL && link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      ok = true;
    }
  }
#endif
  if (ok) Registry().erase(from);
  return ok;
}

void RemoveWatchedPaths() {
  std::lock_guard<std::mutex> held(RegistryLock());
  RemoveAllLocked();
}

bool RemoveFolderAndFiles(const std::string &path) {
#ifndef _WIN32
  for (int attempt = 0; attempt < 20; attempt++) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
      if (fd >= 0) close(fd);
      return errno == ENOENT;
    }
    // Subfolders (a signing tool's leftovers) go too; a link is removed as
    // the link, never followed.
    while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        RemoveFolderAndFiles(path + "/" + name);
      else
        unlinkat(fd, name.c_str(), 0);
    }
    closedir(d);
    if (rmdir(path.c_str()) == 0 || errno == ENOENT) return true;
    usleep(10000);
  }
  return false;
#else
  (void)path;
  return false;
#endif
}
