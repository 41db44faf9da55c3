// The release tool's only contact with the file system: listing a tree,
// reading and writing whole files, and an output file that appears under its
// final name only once it is complete. Paths are UTF-8.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

struct TreeFile {
  std::string name;  // relative, "/"-separated, as found on disk
  uint64_t size;
};

// Lists every regular file below root, in no particular order. Symbolic
// links and special files are refused (error names the first one), as is a
// root that is not a directory.
bool ListTreeFiles(const std::string &root, std::vector<TreeFile> *files, std::string *error);

// Appends the whole file to out; fails when it cannot be read or its size
// differs from expectedSize (the tree changed while packing).
bool AppendWholeFile(const std::string &path, uint64_t expectedSize, std::vector<uint8_t> *out,
                     std::string *error);
// "-" reads standard input. Errors name the file and the reason ("is a
// directory", the system's text).
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *out, std::string *error);
// Reads a file that must be a regular file of at most maxSize bytes: it is
// opened without following a symbolic link at the name and without waiting
// on a FIFO or device, checked on the handle, and read no further than
// maxSize, so that a link to /dev/zero or a FIFO in its place is refused
// with its name instead of filling memory or hanging the run.
bool ReadRegularFile(const std::string &path, uint64_t maxSize, std::vector<uint8_t> *out, std::string *error);

// An output written under a temporary name beside its final path; commit
// renames it into place, discard removes it. Nothing is left on failure.
// "-" writes standard output (what was written before a failure stays
// written there).
struct PendingFile {
  std::string finalPath;
  std::string tempPath;
  FILE *file;
};
bool PendingOpen(PendingFile *p, const std::string &finalPath, std::string *error);
bool PendingWrite(PendingFile *p, const void *data, size_t size, std::string *error);
bool PendingCommit(PendingFile *p, std::string *error);
void PendingDiscard(PendingFile *p);

// Creates root (one level) when missing, then the directories of the
// relative name below it, refusing to pass through anything that is not a
// plain directory (a symbolic link could lead outside root).
bool MakeParentDirectories(const std::string &root, const std::string &relativeName, std::string *error);
// Writes a file below a directory made by MakeParentDirectories without
// following a symbolic link at the final name.
bool WriteFileNoFollow(const std::string &path, const uint8_t *data, size_t size, std::string *error);

bool IsDirectory(const std::string &path);

// Refuses an output that is one of the inputs: the same file as one of
// files (also through a link), or an existing file inside one of trees.
// Each input is (what names it, its path) for the message.
typedef std::pair<const char *, std::string> NamedInput;
bool CheckOutputIsNoInput(const std::string &output, const std::vector<NamedInput> &files,
                          const std::vector<NamedInput> &trees, std::string *error);

// Renames within one folder, never over an existing file.
bool RenameInPlace(const std::string &from, const std::string &to, std::string *error);
bool StderrIsTerminal();
bool StdoutIsTerminal();
