// Small file operations on UTF-8 paths, shared by the whole installer. Each
// converts its path to UTF-16 in a buffer of 260 units right before the system
// call; a path that does not convert (too long, not UTF-8) fails that step.
#pragma once
#include <stdint.h>

#include "common/text.h"

const int kPathUnits = 260;

// Creates or replaces the file with exactly n bytes (n may be 0): written and
// flushed under a new temporary name beside it, then moved over the path, so
// that a link or hard link planted at the path is replaced, never written
// through. Nothing is left at the temporary name after a failure.
// Returns:
//   kResultSuccess
//   kResultPathConversion - the path, or the temporary name, does not convert
//   kResultWriteFailed - the write failed or was short
//   kResultCreateFailed - creating the file or the move failed
//   kResultFileInUse - the file at the path is in use (sharing violation)
int WriteWholeFile(const char *path, const void *bytes, uint32_t n);
// CreateNewFileFlushed's result when something already stands at the path
// (a file, a directory, or a link, also one that leads nowhere): the caller
// picks another name. Never a result of a run.
const int kNameTaken = -1;
// Creates a new file with exactly n bytes, flushed to the disk before it is
// closed, and never opens what already stands at the path.
// Returns: kResultSuccess, kNameTaken, kResultPathConversion,
// kResultWriteFailed (the new file is deleted again), kResultCreateFailed or
// kResultFileInUse.
int CreateNewFileFlushed(const char *path, const void *bytes, uint32_t n);

// 32 bits from the system's random generator (from the clock and the
// process id where that fails): parts of names no earlier run can predict.
uint32_t RandomNumber();

// UTF-16 text from the system as a new UTF-8 heap string, converted through a
// 4096-byte buffer; null when the conversion fails. The caller frees.
char *WideToUtf8Dup(const WChar *text);

// Creates every directory on the way to the relative name below base (not the
// name's last component); failures are ignored. With an empty base, creates
// every ancestor of an absolute path.
void CreateParentDirectories(const char *base, const char *name);

// Removes the directories on the way to the name below base, deepest first;
// only those left empty go away, the others fail silently.
void RemoveEmptyParentDirectories(const char *base, const char *name);

// Deletes the plain file now, or registers it for deletion at the next
// restart when it is held. True when either worked, or nothing is there; a
// link or a directory at the path stays, and gives false.
bool DeleteOrScheduleDelete(const char *path);

// Moves a plain file (or a plain directory) within its volume, replacing
// the destination (a link there itself, never what it leads to). What
// stands at `from` is opened without following a link and renamed by that
// handle: a link there is refused (false), and so is what a link leads to.
bool MoveFileReplacing(const char *from, const char *to);
// The same, returning only once the move is on the disk.
bool MoveFileThrough(const char *from, const char *to);

bool CreateDirectoryUtf8(const char *path);  // an existing one counts as a failure
// Removes an empty directory by its name; a directory link or junction goes
// itself, its target untouched.
bool RemoveDirectoryUtf8(const char *path);
// Deletes the plain file by its handle, as DeleteOrScheduleDelete does, a
// read-only one too; a link or a directory stays (false).
bool DeleteFileUtf8(const char *path);
bool PathExistsUtf8(const char *path);  // its attributes can be read
