/*
 * File access for the release tool on Windows and POSIX: listing a tree while refusing links,
 * reading whole files with size checks, making directories, and writing an output through a
 * temporary file that is renamed into place. A PendingFile goes through PendingOpen, then any
 * number of PendingWrite calls, then PendingCommit or PendingDiscard. While its temporary exists,
 * that temporary is registered with WatchPath, and it is unregistered whenever it is removed. On
 * Windows, paths are passed to the system as UTF-16 through WideText, and listed names are
 * converted back to UTF-8 by Narrow.
 */
#include "io/file_system.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "io/interrupt_cleanup.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "common/text.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string JoinRelative(const std::string &base, const std::string &name) {
  if (base.empty()) return name;
  return base + "/" + name;
}

std::string ErrnoText() { return strerror(errno); }

#ifdef _WIN32
// The buffer holds three bytes per UTF-16 unit plus one. A single unit needs at most three UTF-8
// bytes and a surrogate pair needs four for two units, so any result fits. A negative length is
// taken as invalid input.
bool Narrow(const wchar_t *wide, std::string *out) {
  size_t n = wcslen(wide);
  std::string buffer(n * 3 + 1, '\0');
  int length = Utf16ToUtf8(wide, &buffer[0], static_cast<int>(buffer.size()));
  if (length < 0) return false;
  buffer.resize(static_cast<size_t>(length));
  *out = buffer;
  return true;
}

std::string LastErrorText() { return "system error " + std::to_string(GetLastError()); }

FILE *OpenFile(const std::string &path, const char *mode) {
  return _wfopen(WideText(path.c_str()), WideText(mode));
}
#else
FILE *OpenFile(const std::string &path, const char *mode) { return fopen(path.c_str(), mode); }
#endif

}  // namespace

#ifdef _WIN32

// A reparse point (a symbolic link or junction) fails the whole listing. Subdirectories are queued
// on pending for ListTreeFiles, and other entries become files whose size is joined from its two
// 32-bit halves. The find handle is closed on every exit.
static bool ListDirectory(const std::string &directory, const std::string &relative, std::vector<std::string> *pending,
                          std::vector<TreeFile> *files, std::string *error) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(WideText((directory + "/*").c_str()), &found);
  if (h == INVALID_HANDLE_VALUE) {
    *error = directory + ": cannot list: " + LastErrorText();
    return false;
  }
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    std::string leaf;
    if (!Narrow(found.cFileName, &leaf)) {
      FindClose(h);
      *error = directory + ": a file name is not valid UTF-16";
      return false;
    }
    std::string name = JoinRelative(relative, leaf);
    DWORD a = found.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
      FindClose(h);
      *error = name + ": is a symbolic link or junction; links are not packed";
      return false;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      pending->push_back(name);
    } else {
      uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      files->push_back(TreeFile{name, size});
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return true;
}

bool IsDirectory(const std::string &path) {
  DWORD a = GetFileAttributesW(WideText(path.c_str()));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

// The name is made unique by the process id only. This variant neither removes stale temporaries
// nor locks the file.
static FILE *CreateTemporaryBeside(const std::string &finalPath, std::string *tempPath) {
  *tempPath = finalPath + ".qnpack-" + std::to_string(GetCurrentProcessId()) + ".tmp";
  return OpenFile(*tempPath, "wb");
}

static void RemoveFile(const std::string &path) { _wremove(WideText(path.c_str())); }

static bool MakeOneDirectory(const std::string &path, std::string *error) {
  WideText wide(path.c_str());
  DWORD a = GetFileAttributesW(wide);
  if (a == INVALID_FILE_ATTRIBUTES) {
    if (CreateDirectoryW(wide, nullptr)) return true;
    *error = path + ": cannot create directory: " + LastErrorText();
    return false;
  }
  // An existing directory is accepted unless it is a reparse point, so a junction is never created
  // into.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  *error = path + ": exists and is not a plain directory";
  return false;
}

bool WriteFileNoFollow(const std::string &path, const uint8_t *data, size_t size, std::string *error) {
  // An existing directory or reparse point at the path is refused before the file is opened for
  // writing.
  DWORD a = GetFileAttributesW(WideText(path.c_str()));
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    *error = path + ": exists and is not a plain file";
    return false;
  }
  FILE *f = OpenFile(path, "wb");
  if (!f) {
    *error = path + ": cannot create: " + ErrnoText();
    return false;
  }
  bool ok = fwrite(data, 1, size, f) == size;
  ok = (fclose(f) == 0) && ok;
  if (!ok) *error = path + ": write failed";
  return ok;
}

#else

// lstat sees a link as a link rather than as its target. Devices, pipes and sockets are refused
// too. The first error stops the loop, but the directory is still closed.
static bool ListDirectory(const std::string &directory, const std::string &relative, std::vector<std::string> *pending,
                          std::vector<TreeFile> *files, std::string *error) {
  DIR *d = opendir(directory.c_str());
  if (!d) {
    *error = directory + ": cannot list: " + ErrnoText();
    return false;
  }
  bool ok = true;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string name = JoinRelative(relative, e->d_name);
    struct stat st;
    if (lstat((directory + "/" + e->d_name).c_str(), &st) != 0) {
      *error = name + ": " + ErrnoText();
      ok = false;
    } else if (S_ISLNK(st.st_mode)) {
      *error = name + ": is a symbolic link; links are not packed";
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      pending->push_back(name);
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(TreeFile{name, static_cast<uint64_t>(st.st_size)});
    } else {
      *error = name + ": not a regular file";
      ok = false;
    }
    if (!ok) break;
  }
  closedir(d);
  return ok;
}

bool IsDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool StderrIsTerminal() { return isatty(2) != 0; }
bool StdoutIsTerminal() { return isatty(1) != 0; }

// Temporary files that killed runs left for the same output: a running
// writer holds a lock on its file, so one whose lock can be taken is stale.
static void RemoveStaleTemporaries(const std::string &finalPath) {
  // folder keeps its trailing slash so that folder + name forms the path. With no slash in
  // finalPath, the current directory is scanned and the bare name is used.
  size_t slash = finalPath.rfind('/');
  std::string folder = slash == std::string::npos ? "." : finalPath.substr(0, slash + 1);
  std::string prefix = (slash == std::string::npos ? finalPath : finalPath.substr(slash + 1)) + ".qnpack-";
  DIR *d = opendir(folder.c_str());
  if (!d) return;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    std::string path = slash == std::string::npos ? name : folder + name;
    // O_NOFOLLOW keeps a link with a matching name from being opened. The non-blocking lock fails
    // while a live writer holds it, so only unlocked files are unlinked, and each is unlinked
    // while this run holds its lock.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) continue;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path.c_str()) == 0)
      fprintf(stderr, "qnpack: removed %s, left by an earlier run that did not finish\n", path.c_str());
    close(fd);
  }
  closedir(d);
}

// A name no other run uses, even one whose process id is the same (another
// container) or one that was killed and left its file; locked while written.
static FILE *CreateTemporaryBeside(const std::string &finalPath, std::string *tempPath) {
  RemoveStaleTemporaries(finalPath);
  std::string name = finalPath + ".qnpack-XXXXXX.tmp";
  // mkstemps replaces the six X's and keeps the 4-byte ".tmp" suffix.
  int fd = mkstemps(&name[0], 4);
  if (fd < 0) return nullptr;
  // The lock lasts until the file is closed and marks the file as live to RemoveStaleTemporaries
  // in other runs.
  flock(fd, LOCK_EX);
  // mkstemps makes the file private; the output gets the mode fopen would
  // give it.
  static const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  // For example, a umask of 022 gives mode 0644.
  fchmod(fd, 0666 & ~mask);
  *tempPath = name;
  return fdopen(fd, "wb");
}

static void RemoveFile(const std::string &path) { unlink(path.c_str()); }

static bool MakeOneDirectory(const std::string &path, std::string *error) {
  struct stat st;
  // lstat makes a symbolic link to a directory count as "not a plain directory". mkdir is tried
  // only when nothing exists at the path.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT && mkdir(path.c_str(), 0755) == 0) return true;
    *error = path + ": cannot create directory: " + ErrnoText();
    return false;
  }
  if (S_ISDIR(st.st_mode)) return true;
  *error = path + ": exists and is not a plain directory";
  return false;
}

bool WriteFileNoFollow(const std::string &path, const uint8_t *data, size_t size, std::string *error) {
  // O_NOFOLLOW refuses a link as the last part of the path. Writes are retried on EINTR and stop
  // at a zero-length write. A close failure is reported only if the writes succeeded, so the first
  // error is the one kept.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": cannot create: " + ErrnoText();
    return false;
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == size;
  if (!ok) *error = path + ": write failed: " + ErrnoText();
  if (close(fd) != 0 && ok) {
    *error = path + ": write failed: " + ErrnoText();
    ok = false;
  }
  return ok;
}

#endif

// Walks the tree without recursion; each platform's ListDirectory adds the
// files of one directory and queues its subdirectories.
bool ListTreeFiles(const std::string &root, std::vector<TreeFile> *files, std::string *error) {
  if (!IsDirectory(root)) {
    *error = root + ": not a directory";
    return false;
  }
  // The empty relative name stands for the root itself. pending is used as a stack, so the walk
  // goes depth first. On failure, files keeps what was listed before the error.
  std::vector<std::string> pending(1, std::string());
  while (!pending.empty()) {
    std::string relative = pending.back();
    pending.pop_back();
    std::string directory = relative.empty() ? root : root + "/" + relative;
    if (!ListDirectory(directory, relative, &pending, files, error)) return false;
  }
  return true;
}

bool AppendWholeFile(const std::string &path, uint64_t expectedSize, std::vector<uint8_t> *out,
                     std::string *error) {
  // Reads exactly expectedSize bytes and then tries one more. For example, with an expectation of
  // 100 bytes, a 120-byte file yields a 101st byte and is refused, and so is an 80-byte file. A
  // read error is checked first. On any failure, out is cut back to what it held before.
  FILE *f = OpenFile(path, "rb");
  if (!f) {
    *error = path + ": cannot open: " + ErrnoText();
    return false;
  }
  size_t start = out->size();
  out->resize(start + static_cast<size_t>(expectedSize));
  size_t got = fread(out->data() + start, 1, static_cast<size_t>(expectedSize), f);
  bool atEnd = got == expectedSize && fgetc(f) == EOF;
  bool readError = ferror(f) != 0;
  fclose(f);
  if (readError) {
    *error = path + ": read failed";
    out->resize(start);
    return false;
  }
  if (!atEnd) {
    *error = path + ": changed size while being packed";
    out->resize(start);
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *out, std::string *error) {
  // "-" reads standard input, which is never closed here. out is cleared first and filled in 64
  // KiB chunks until fread returns nothing. After a read error, out keeps the bytes read up to
  // that point.
  bool standardInput = path == "-";
  FILE *f = standardInput ? stdin : OpenFile(path, "rb");
  if (!f) {
    *error = path + ": cannot open: " + ErrnoText();
    return false;
  }
#ifndef _WIN32
  // A directory opens for reading here; its read would only say EISDIR.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!standardInput) fclose(f);
    *error = path + ": is a directory";
    return false;
  }
#endif
  out->clear();
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  bool ok = ferror(f) == 0;
  if (!ok) *error = path + ": read failed: " + ErrnoText();
  if (!standardInput) fclose(f);
  return ok;
}

#ifdef _WIN32
bool ReadRegularFile(const std::string &path, uint64_t maxSize, std::vector<uint8_t> *out, std::string *error) {
  // Reads the whole file first and checks the size only afterwards.
  if (!ReadWholeFile(path, out, error)) return false;
  if (out->size() <= maxSize) return true;
  *error = path + ": larger than " + std::to_string(maxSize) + " bytes";
  return false;
}
#else
bool ReadRegularFile(const std::string &path, uint64_t maxSize, std::vector<uint8_t> *out, std::string *error) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; fstat then refuses
  // anything that is not a regular file. ELOOP from O_NOFOLLOW is reported as a symbolic link.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + (errno == ELOOP ? std::string("is a symbolic link") : "cannot open: " + ErrnoText());
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) *error = path + ": " + ErrnoText();
  else if (!S_ISREG(st.st_mode))
    *error = path + ": " + (S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file");
  else if (static_cast<uint64_t>(st.st_size) > maxSize)
    *error = path + ": " + std::to_string(st.st_size) + " bytes, larger than the " + std::to_string(maxSize) +
             " bytes such a file can have";
  // ok is recomputed here so that each error branch above leaves it false and the read loop is
  // skipped.
  ok = ok && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxSize;
  out->clear();
  // Read to the limit and one byte past it: a file that grows while it is
  // read is refused as well.
  uint8_t chunk[1 << 16];
  while (ok) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = path + ": read failed: " + ErrnoText();
      ok = false;
    } else if (n == 0) {
      break;
    } else if (out->size() + static_cast<size_t>(n) > maxSize) {
      *error = path + ": grew beyond " + std::to_string(maxSize) + " bytes while it was read";
      ok = false;
    } else {
      out->insert(out->end(), chunk, chunk + n);
    }
  }
  close(fd);
  if (!ok) out->clear();
  return ok;
}
#endif

#ifndef _WIN32
// Matching device and inode number catch the same file reached through another path or a hard
// link. For trees, the output's real path is compared with the root's real path plus "/", so
// "/a/bc" does not match the root "/a/b". An output that does not yet exist passes.
bool CheckOutputIsNoInput(const std::string &output, const std::vector<NamedInput> &files,
                          const std::vector<NamedInput> &trees, std::string *error) {
  struct stat out, in;
  if (output == "-") return true;  // standard output replaces no file
  if (stat(output.c_str(), &out) != 0) return true;  // a new file replaces nothing
  for (const NamedInput &f : files) {
    if (f.second.empty() || stat(f.second.c_str(), &in) != 0) continue;
    if (out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
      *error = output + ": is also an input (" + f.first + " " + f.second + ")";
      return false;
    }
  }
  char *real = realpath(output.c_str(), nullptr);
  std::string outReal = real ? real : "";
  free(real);
  for (const NamedInput &t : trees) {
    if (t.second.empty() || outReal.empty()) continue;
    char *root = realpath(t.second.c_str(), nullptr);
    std::string rootReal = root ? std::string(root) + "/" : "";
    free(root);
    if (!rootReal.empty() && outReal.compare(0, rootReal.size(), rootReal) == 0) {
      *error = output + ": is a file of an input (" + t.first + " " + t.second + ")";
      return false;
    }
  }
  return true;
}
#else
// On Windows this check always passes.
bool CheckOutputIsNoInput(const std::string &, const std::vector<NamedInput> &, const std::vector<NamedInput> &,
                          std::string *) {
  return true;
}
#endif

// "-" writes straight to standard output with no temporary file. Otherwise, the temporary is
// created in the same directory as the final path, which the later rename relies on.
bool PendingOpen(PendingFile *p, const std::string &finalPath, std::string *error) {
  p->finalPath = finalPath;
  p->file = nullptr;
  p->tempPath.clear();
  if (finalPath == "-") {
    p->file = stdout;
    return true;
  }
  if (IsDirectory(finalPath)) {
    *error = finalPath + ": is a directory";
    return false;
  }
  p->file = CreateTemporaryBeside(finalPath, &p->tempPath);
  if (!p->file) {
    *error = finalPath + ": cannot create a temporary file beside it: " + ErrnoText();
    return false;
  }
  WatchPath(p->tempPath, false);
  return true;
}

bool PendingWrite(PendingFile *p, const void *data, size_t size, std::string *error) {
  // A zero-length write returns true without touching the stream.
  if (size == 0 || fwrite(data, 1, size, p->file) == size) return true;
  *error = (p->tempPath.empty() ? "standard output" : p->tempPath) + ": write failed: " + ErrnoText();
  return false;
}

bool PendingCommit(PendingFile *p, std::string *error) {
  // p->file is cleared first, so a later PendingDiscard does nothing whatever the outcome.
  // Flushing before closing keeps a write error apart from a close error. On each failure the
  // temporary is removed and unwatched.
  FILE *f = p->file;
  p->file = nullptr;
  if (f == stdout) {
    if (fflush(f) == 0 && !ferror(f)) return true;
    *error = "standard output: write failed: " + ErrnoText();
    return false;
  }
  if (fflush(f) != 0 || ferror(f)) {
    *error = p->tempPath + ": write failed: " + ErrnoText();
    fclose(f);
    RemoveFile(p->tempPath);
    UnwatchPath(p->tempPath);
    return false;
  }
  if (fclose(f) != 0) {
    *error = p->tempPath + ": write failed: " + ErrnoText();
    RemoveFile(p->tempPath);
    UnwatchPath(p->tempPath);
    return false;
  }
  if (!RenameWatched(p->tempPath, p->finalPath, false)) {
    *error = p->finalPath + ": cannot rename the finished file into place";
    RemoveFile(p->tempPath);
    UnwatchPath(p->tempPath);
    return false;
  }
  return true;
}

void PendingDiscard(PendingFile *p) {
  // Standard output is never closed here. After a commit, p->file is null and nothing happens.
  if (!p->file || p->file == stdout) return;
  fclose(p->file);
  p->file = nullptr;
  RemoveFile(p->tempPath);
  UnwatchPath(p->tempPath);
}

// Creates the root, then each prefix that ends before a slash. The last part is the file's own
// name and is not created. For example, "a/b/c.txt" makes root/a and root/a/b.
bool MakeParentDirectories(const std::string &root, const std::string &relativeName, std::string *error) {
  if (!IsDirectory(root) && !MakeOneDirectory(root, error)) return false;
  size_t slash = 0;
  while ((slash = relativeName.find('/', slash)) != std::string::npos) {
    if (!MakeOneDirectory(root + "/" + relativeName.substr(0, slash), error)) return false;
    slash++;
  }
  return true;
}

bool RenameInPlace(const std::string &from, const std::string &to, std::string *error) {
  // errno after the failed rename supplies the reason in the error.
  if (RenameWatched(from, to, true)) return true;
  *error = to + ": cannot rename into place: " + ErrnoText();
  return false;
}
