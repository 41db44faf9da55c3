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
// Creates or replaces the file in place (always replacing what is there),
// with the data flushed to the disk before the file is closed: the
// transaction's own temporary files. Returns as WriteWholeFile.
int WriteWholeFileFlushed(const char *path, const void *bytes, uint32_t n);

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

// Deletes the file now, or registers it for deletion at the next restart when
// that fails. True when either worked.
bool DeleteOrScheduleDelete(const char *path);

// Moves a file, replacing the destination, copying across volumes if needed.
bool MoveFileReplacing(const char *from, const char *to);
// The same, returning only once the move is on the disk.
bool MoveFileThrough(const char *from, const char *to);

bool CreateDirectoryUtf8(const char *path);  // an existing one counts as a failure
bool RemoveDirectoryUtf8(const char *path);
bool DeleteFileUtf8(const char *path);
bool PathExistsUtf8(const char *path);  // its attributes can be read
