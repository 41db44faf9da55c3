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
  // Creates a new file with the data flushed to the disk before it is
  // closed, and never opens what stands at the path: a file, a directory or
  // a link there (also one that leads nowhere) gives kNameTaken
  // (common/file_ops.h). Returns as CreateNewFileFlushed.
  int (*createFileDurably)(const char *path, const void *bytes, uint32_t n);
  // Moves a plain file (or a plain directory), replacing the destination,
  // and returns only once the move is on the disk: the moves that publish a
  // file, and every move before them, survive a power cut. What stands at
  // `from` is opened without following a link and renamed by that handle:
  // a link there, or what one leads to, is never moved (false).
  bool (*moveFileDurably)(const char *from, const char *to);
  // Delete a plain file by its handle; a link stays (false).
  bool (*deleteFile)(const char *path);
  bool (*deleteOrScheduleDelete)(const char *path);
  bool (*createDirectory)(const char *path);
  // Removes an empty directory by its name, or a directory link itself.
  bool (*removeDirectory)(const char *path);
  // Removes an empty plain directory by its handle (a held one is let go
  // first); a link, or a directory that is not empty, stays (false).
  bool (*removeEmptyDirectory)(const char *path);
  // Creates every missing directory on the way to the relative name below
  // base (not its last component) and holds base and each of them as
  // holdDirectory does, from the top down, so that nothing is created
  // through a link. Returns kPathDirectory when all are plain directories,
  // held now; else what stands at the first that is not (kPathOther for a
  // link, kPathFile, kPathMissing when it could not be created); nothing is
  // created below it. With an empty base, creates every ancestor of an
  // absolute path, failures ignored, and holds none (kPathDirectory).
  uint32_t (*createParentDirectories)(const char *base, const char *name);
  // Removes the directories on the way to the name below base, deepest
  // first, as removeEmptyDirectory does: only empty plain ones go.
  void (*removeEmptyParentDirectories)(const char *base, const char *name);
  // Opens the directory without following a link and holds it open, shared
  // for reading and writing but not for deletion, until
  // releaseHeldDirectories: nobody can rename or delete it, or put a link
  // in its place, meanwhile. Returns what the handle shows stands there:
  // kPathDirectory (held now, or already), kPathMissing, kPathFile or
  // kPathOther (a link, or what a link leads to; nothing is held).
  uint32_t (*holdDirectory)(const char *path);
  void (*releaseHeldDirectories)();
  // Lists every entry of the directory; 0 when it cannot be listed, else the
  // first non-zero visitor result or 0.
  int (*listDirectory)(const char *directory, ListVisitor visit, void *ctx);
  bool (*mapFile)(const char *path, MappedFile *out);
  void (*unmapFile)(MappedFile *file);
  void (*sleepMs)(uint32_t ms);
  uint32_t (*processId)();
  // 32 random bits: what makes the names of a run's own files unpredictable.
  uint32_t (*randomNumber)();
};
