/*
 * Keeps a staging folder that mkdtemp creates beside the final path, named with a mark and six
 * characters. MakeStagingDirectory checks the output, creates the folder, watches it and writes a
 * marker file. The marker's exclusive flock stays held through g_markerFd until the process ends.
 * CommitStagingDirectory takes away an empty output folder that is already there, removes the
 * marker and renames the folder into place. StaleStagingFolders and RemoveStaleStaging know
 * leftovers by their name, by the marker's text and by a lock that can still be taken, so the
 * folder of a live run is skipped.
 */
#include "io/staging_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/interrupt_cleanup.h"

namespace {

// Appended to the output folder's base name to name staging folders. kStagingMarker is the file
// inside them.
const char kStagingMark[] = ".qnpack-";

// A path without a slash lies in the current folder; "/x" has the parent "/" and "a/b" has "a".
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
  // A folder that cannot be opened counts as not empty, so CheckOutputFolder refuses it.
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

// OpenMarker compares the whole file with this text, so a marker that holds anything else is not
// this tool's.
const char kMarkerText[] = "qnpack staging folder: the set is written here and renamed into place\n";
const char kNameCharacters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";  // those mkdtemp picks from

// The marker of a run that lives is locked; its descriptor is kept open,
// and so the lock held, until the process ends.
int g_markerFd = -1;

// Opens the marker of folder when it is this tool's: a regular file (not a
// link) holding exactly the marker's text. -1 otherwise.
int OpenMarker(const std::string &folder) {
  // O_NOFOLLOW refuses a linked marker, and O_NONBLOCK keeps the open of a FIFO from waiting for a
  // writer.
  int fd = open((folder + "/" + kStagingMarker).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  // sizeof counts the terminating NUL, so the buffer is one byte longer than the text. A read that
  // returns exactly its length therefore also proves there is nothing after it.
  char text[sizeof kMarkerText];
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(strlen(kMarkerText)) ||
      read(fd, text, sizeof text) != static_cast<ssize_t>(strlen(kMarkerText)) ||
      memcmp(text, kMarkerText, strlen(kMarkerText)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A folder named as MakeStagingDirectory names them beside finalPath: the
// mark and six characters of mkdtemp's.
bool StagingName(const std::string &name, const std::string &prefix) {
  // For final path "out" the prefix is "out.qnpack-" (11 characters), so "out.qnpack-a1B2c3" with
  // its 17 characters matches.
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  return name.find_first_not_of(kNameCharacters, prefix.size()) == std::string::npos;
}

// The marker of a stale staging folder, locked; -1 when the folder is not
// one (not this tool's, or its run still lives).
int LockStaleMarker(const std::string &path) {
  struct stat st;
  // lstat, so a link that points to a folder is not followed.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  int fd = OpenMarker(path);
  if (fd < 0) return -1;
  // A live run holds LOCK_EX, so LOCK_NB fails at once instead of waiting for that run to end.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string OutputFolderPath(const std::string &path) {
  std::string out = path;
  for (;;) {
    // The loop takes the endings off one by one: "a/b/./" becomes "a/b/." and then "a/b".
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    else if (out.size() > 2 && out.compare(out.size() - 2, 2, "/.") == 0) out.resize(out.size() - 2);
    else break;
  }
  std::string base = BaseOf(out);
  if (base == "." || base == "..") {
    // When realpath fails, the path is returned only stripped.
    char *real = realpath(out.c_str(), nullptr);
    if (real) {
      out = real;
      free(real);
    }
  }
  return out;
}

bool CheckOutputFolder(const std::string &finalPath, std::string *error) {
  struct stat st;
  if (lstat(finalPath.c_str(), &st) != 0) {
    // A missing path is fine; any other lstat error is reported.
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
  if (finalPath == "/") {
    *error = "/: a release set goes into a folder of its own";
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
    if (!StagingName(name, prefix)) continue;
    // Avoids "//name" when the parent is the root.
    std::string path = parent == "/" ? "/" + name : parent + "/" + name;
    int fd = LockStaleMarker(path);
    if (fd < 0) continue;
    // The lock is dropped at once; RemoveStaleStaging takes it again and checks again, since the
    // folder may change in between.
    close(fd);
    stale.push_back(path);
  }
  closedir(d);
  return stale;
}

bool RemoveStaleStaging(const std::string &staging, std::string *error) {
  int fd = LockStaleMarker(staging);
  if (fd < 0) {
    *error = staging + ": no longer the staging folder of a run that ended; left as it is";
    return false;
  }
  // The marker goes last: a folder left half removed is still known as
  // this tool's on the next run.
  std::vector<std::string> names;
  DIR *d = opendir(staging.c_str());
  // When the folder cannot be listed, no entries are removed, and rmdir below fails unless the
  // folder is empty.
  while (struct dirent *e = d ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && name != kStagingMarker) names.push_back(name);
  }
  if (d) closedir(d);
  bool gone = true;
  for (const std::string &name : names) {
    std::string path = staging + "/" + name;
    struct stat st;
    // An entry that vanished after the listing is skipped and does not count as a failure.
    if (lstat(path.c_str(), &st) != 0) continue;
    bool removed = S_ISDIR(st.st_mode) ? RemoveFolderAndFiles(path) : unlink(path.c_str()) == 0;
    gone = gone && removed;
  }
  // The marker is unlinked only once everything else is gone, and the folder is removed only after
  // that.
  if (gone) gone = unlink((staging + "/" + kStagingMarker).c_str()) == 0 && rmdir(staging.c_str()) == 0;
  // Closing releases the lock, and only after the marker is gone.
  close(fd);
  if (!gone) *error = staging + ": could not be removed entirely: " + strerror(errno);
  return gone;
}

bool MakeStagingDirectory(const std::string &finalPath, std::string *staging, std::string *error) {
  if (!CheckOutputFolder(finalPath, error)) return false;
  // mkdtemp replaces the XXXXXX in place.
  std::string name = finalPath + kStagingMark + "XXXXXX";
  if (!mkdtemp(&name[0])) {
    *error = finalPath + ": cannot create a staging folder beside it: " + strerror(errno);
    return false;
  }
  // mkdtemp creates the folder with mode 0700; 0755 lets others read the set once it is renamed
  // into place.
  chmod(name.c_str(), 0755);
  *staging = name;
  // Watched before the marker exists, so that from here on a signal removes the folder.
  WatchPath(name, true);
  // O_EXCL: the folder is new, so its marker must be new too.
  int fd = open((name + "/" + kStagingMarker).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && flock(fd, LOCK_EX) == 0 &&
            write(fd, kMarkerText, strlen(kMarkerText)) == static_cast<ssize_t>(strlen(kMarkerText));
  if (!ok) {
    *error = name + ": cannot create its marker: " + strerror(errno);
    if (fd >= 0) close(fd);
    // Also unwatches the half-made folder.
    RemoveStagingDirectory(name);
    return false;
  }
  // Never closed here, so the lock lasts as long as the process.
  g_markerFd = fd;
  return true;
}

bool CommitStagingDirectory(const std::string &staging, const std::string &finalPath, std::string *error) {
  // An empty folder that was there at the start is taken away only now.
  struct stat st;
  // An existing path must be a folder, and rmdir succeeds only while it is empty; a missing path
  // passes.
  if (lstat(finalPath.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || rmdir(finalPath.c_str()) != 0)) {
    *error = finalPath + ": is no longer empty";
    return false;
  }
  // The marker goes before the rename, so the final folder does not carry it.
  if (unlink((staging + "/" + kStagingMarker).c_str()) != 0) {
    *error = staging + ": cannot remove its marker: " + strerror(errno);
    return false;
  }
  if (RenameWatched(staging, finalPath, true)) return true;
  *error = finalPath + ": cannot rename the staging folder into place: " + strerror(errno);
  return false;
}

void RemoveStagingDirectory(const std::string &staging) {
  // The files are removed before the path stops being watched.
  RemoveFolderAndFiles(staging);
  UnwatchPath(staging);
}
