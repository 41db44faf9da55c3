// SystemOps: every call the transaction and the extraction make into the
// operating system, as one table that the caller hands in. The installer
// passes NativeSystemOps() (system_ops_win.h), the plain Win32 calls; keeping
// them in a table keeps the state machine and the retry schedule free of
// <windows.h>.
#pragma once
#include <stdint.h>

// Kinds of a listed directory entry.
const uint32_t kListedDirectory = 1;
const uint32_t kListedReparsePoint = 2;  // junction or symbolic link

// What stands at a path, looked at without following a link.
const uint32_t kPathMissing = 0;
const uint32_t kPathFile = 1;       // a plain file
const uint32_t kPathDirectory = 2;  // a plain directory
// Anything else: a junction or symbolic link (also one the listing does not
// mark), a device, or a name that opens a file under another name.
const uint32_t kPathOther = 3;

// Called for every entry but "." and ".."; a non-zero result ends the listing.
typedef int (*ListVisitor)(void *ctx, const char *name, uint32_t kind);

// A whole file mapped for reading.
struct MappedFile {
  const uint8_t *data;
  uint32_t size;
  void *handle;  // owned by the implementation
};

struct SystemOps {
  bool (*pathExists)(const char *path);
  // kPathMissing, kPathFile (with its size in *size), kPathDirectory or
  // kPathOther; a path that cannot be looked at is kPathOther.
  uint32_t (*pathKind)(const char *path, uint64_t *size);
  // Returns: kResultSuccess, kResultPathConversion, kResultWriteFailed,
  // kResultCreateFailed or kResultFileInUse (WriteWholeFile's).
  int (*writeWholeFile)(const char *path, const void *bytes, uint32_t n);
  // As writeWholeFile, with the data flushed to the disk before the file is
  // closed (one flush for the whole file).
  int (*writeFileDurably)(const char *path, const void *bytes, uint32_t n);
  // Moves a file, replacing the destination, and returns only once the move
  // is on the disk: the moves that publish a file, and every move before
  // them, survive a power cut.
  bool (*moveFileDurably)(const char *from, const char *to);
  bool (*deleteFile)(const char *path);
  bool (*deleteOrScheduleDelete)(const char *path);
  bool (*createDirectory)(const char *path);
  bool (*removeDirectory)(const char *path);  // only an empty one
  void (*createParentDirectories)(const char *base, const char *name);
  void (*removeEmptyParentDirectories)(const char *base, const char *name);
  // Lists every entry of the directory; 0 when it cannot be listed, else the
  // first non-zero visitor result or 0.
  int (*listDirectory)(const char *directory, ListVisitor visit, void *ctx);
  bool (*mapFile)(const char *path, MappedFile *out);
  void (*unmapFile)(MappedFile *file);
  void (*sleepMs)(uint32_t ms);
  uint32_t (*processId)();
};
