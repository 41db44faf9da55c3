#include "io/interrupt_cleanup.h"

#include <errno.h>
#include <stdio.h>

#include <map>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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

void TakeSignals(sigset_t set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  // The lock is kept: nothing is renamed into place after this point.
  RegistryLock().lock();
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

void RemoveFolderAndFiles(const std::string &path) {
#ifndef _WIN32
  for (int attempt = 0; attempt < 20; attempt++) {
    DIR *d = opendir(path.c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") unlink((path + "/" + name).c_str());
    }
    closedir(d);
    if (rmdir(path.c_str()) == 0 || errno == ENOENT) return;
    usleep(10000);
  }
#else
  (void)path;
#endif
}
