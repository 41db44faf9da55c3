#include "io/staging_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/interrupt_cleanup.h"

namespace {

const char kStagingMark[] = ".qnpack-";

std::string ParentOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FolderIsEmpty(const std::string &path) {
  DIR *d = opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(d);
  return empty;
}

// A run holds its staging folder's lock until it ends; a folder whose lock
// can be taken belongs to a run that is over. The lock is taken by a
// descriptor of the folder itself, so nothing is added to the set.
bool LockFolder(const std::string &path, bool wait) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    close(fd);
    return false;
  }
  if (wait) return true;  // kept open, and so locked, for the run
  close(fd);
  return true;
}

}  // namespace

std::string WithoutTrailingSeparators(const std::string &path) {
  std::string out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool CheckOutputFolder(const std::string &finalPath, std::string *error) {
  struct stat st;
  if (lstat(finalPath.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = finalPath + ": " + strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *error = finalPath + ": is a symbolic link; give a new or empty folder itself";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = finalPath + ": exists and is not a directory";
    return false;
  }
  if (!FolderIsEmpty(finalPath)) {
    *error = finalPath + ": is not empty; a release set goes into a new or empty folder";
    return false;
  }
  return true;
}

std::vector<std::string> StaleStagingFolders(const std::string &finalPath) {
  std::vector<std::string> stale;
  std::string parent = ParentOf(finalPath), prefix = BaseOf(finalPath) + kStagingMark;
  DIR *d = opendir(parent.c_str());
  if (!d) return stale;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    std::string path = parent == "/" ? "/" + name : parent + "/" + name;
    struct stat st;
    if (name.compare(0, prefix.size(), prefix) != 0 || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      continue;
    if (LockFolder(path, false)) stale.push_back(path);
  }
  closedir(d);
  return stale;
}

bool MakeStagingDirectory(const std::string &finalPath, std::string *staging, std::string *error) {
  if (!CheckOutputFolder(finalPath, error)) return false;
  std::string name = finalPath + kStagingMark + "XXXXXX";
  if (!mkdtemp(&name[0])) {
    *error = finalPath + ": cannot create a staging folder beside it: " + strerror(errno);
    return false;
  }
  chmod(name.c_str(), 0755);
  *staging = name;
  WatchPath(name, true);
  if (!LockFolder(name, true)) {
    *error = name + ": cannot lock: " + strerror(errno);
    RemoveStagingDirectory(name);
    return false;
  }
  return true;
}

bool CommitStagingDirectory(const std::string &staging, const std::string &finalPath, std::string *error) {
  // An empty folder that was there at the start is taken away only now.
  struct stat st;
  if (lstat(finalPath.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || rmdir(finalPath.c_str()) != 0)) {
    *error = finalPath + ": is no longer empty";
    return false;
  }
  if (RenameWatched(staging, finalPath, true)) return true;
  *error = finalPath + ": cannot rename the staging folder into place: " + strerror(errno);
  return false;
}

void RemoveStagingDirectory(const std::string &staging) {
  RemoveFolderAndFiles(staging);
  UnwatchPath(staging);
}
