#include "payload/extract/extract.h"

#include <stdlib.h>
#include <string.h>

#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "payload/delta/patch_kinds.h"
#include "payload/extract/install_folder.h"
#include "payload/format/archive_format.h"
#include "payload/format/block_alloc.h"
#include "payload/format/decode.h"
#include "payload/txn/install_manifest.h"
#include "payload/txn/name_fold.h"
#include "payload/txn/safe_name.h"
#include "payload/txn/same_name.h"
#include "payload/txn/target_places.h"
#include "payload/txn/transaction.h"

static char *NameCopy(const uint8_t *name, uint32_t length) {
  return DupStringN(reinterpret_cast<const char *>(name), length);
}

// ---- Checking the names before anything is written -------------------------

struct NameRef {
  const uint8_t *bytes;
  uint32_t length;
};

static int CompareFolded(const void *a, const void *b) {
  const NameRef *x = static_cast<const NameRef *>(a);
  const NameRef *y = static_cast<const NameRef *>(b);
  return CompareFoldedNames(x->bytes, x->length, y->bytes, y->length);
}

// A name is usable when it stays inside the target directory and holds no
// NUL (the copy handed to the file system would end early).
static bool UsableName(const uint8_t *name, uint32_t length) {
  return memchr(name, 0, length) == nullptr && IsSafeRelativeName(name, length);
}

// Reads every entry once: 0 when all are well formed, name files inside the
// target, reach them through no link and replace no directory, and no two
// name the same file; 8 otherwise, 11 on no memory. Two entries of one file
// would undo each other's rollback.
static int CheckEntries(ByteReader entries, const TargetPlaces *places) {
  uint32_t count = 0;
  ByteReader r = entries;
  while (!ReaderIsEmpty(&r)) {
    ArchiveEntry e;
    if (ReadArchiveEntry(&r, &e) != 0 || !UsableName(e.name, e.nameLength) ||
        EntryCrossesPlace(places, e.name, e.nameLength))
      return kResultArchiveEntry;
    count++;
  }
  if (count < 2) return 0;
  NameRef *names = static_cast<NameRef *>(malloc(count * sizeof(NameRef)));
  if (!names) return kResultOutOfMemory;
  r = entries;
  for (uint32_t i = 0; i < count; i++) {
    ArchiveEntry e;
    ReadArchiveEntry(&r, &e);
    names[i].bytes = e.name;
    names[i].length = e.nameLength;
  }
  qsort(names, count, sizeof(NameRef), CompareFolded);
  int result = 0;
  for (uint32_t i = 1; i < count && result == 0; i++) {
    if (CompareFolded(&names[i - 1], &names[i]) == 0) result = kResultArchiveEntry;
  }
  free(names);
  return result;
}

// ---- Writing the entries ---------------------------------------------------

// Every entry is written, or kept in place by the hook, and listed in the
// manifest when one is made (manifest null: none).
static int WriteAllEntries(InstallTransaction *t, const char *target, ByteReader *entries,
                           EntryHook *hook, ManifestWriter *manifest) {
  while (!ReaderIsEmpty(entries)) {
    ArchiveEntry e;
    if (ReadArchiveEntry(entries, &e) != 0) return kResultArchiveEntry;
    char *name = NameCopy(e.name, e.nameLength);
    if (!name) return kResultOutOfMemory;
    int result = 0;
    // The version file and the manifest are the installer's own, written
    // in the same transaction; an entry of either name would be replaced.
    bool ownFile = SameRelativeName(name, kInstalledVersionFile) || SameRelativeName(name, kInstallManifestName);
    int check = !ownFile && hook && hook->check ? hook->check(hook->context, target, name, e.data, e.size) : 0;
    if (check == kHookWriteRest) {
      hook->check = nullptr;
      check = 0;
    }
    if (!ownFile && (check == 0 || check == kHookKeepFile) && manifest) {
      uint8_t digest[kDigestSize];
      Digest160(e.data, e.size, digest);
      if (!ManifestAdd(manifest, e.name, e.nameLength, e.size, digest)) result = kResultOutOfMemory;
    }
    if (ownFile || result != 0) {
      // skipped, or no memory for the manifest
    } else if (check == kHookKeepFile) {
      result = TxnRecordInPlace(t, name);
    } else if (check != 0) {
      result = check;
    } else {
      result = WriteEntry(t, name, e.data, e.size);
    }
    free(name);
    if (result != 0) return result;
  }
  return 0;
}

// "inst_ver.dat" is swapped in with the files it names, so that it never
// names a tree that is not there, also after a kill. When it cannot be
// written the commit fails with the write's code: a client without it would
// never be offered a delta again.
static int WriteInstalledVersion(InstallTransaction *t, const uint8_t digest[kDigestSize]) {
  return WriteEntry(t, kInstalledVersionFile, digest, kDigestSize);
}

// The manifest of a shared folder goes in with the files it lists, like the
// version file.
static int WriteManifest(InstallTransaction *t, const ManifestWriter *manifest) {
  GrowBuffer bytes;
  GrowInit(&bytes);
  int result = kResultOutOfMemory;
  if (ManifestFinish(manifest, kManifestPortable, &bytes)) {
    // A manifest no later run would read lists nothing: refused like a
    // write that fails.
    result = bytes.size > kMaxManifestSize ? kResultWriteFailed : WriteEntry(t, kInstallManifestName, bytes.data, bytes.size);
  }
  GrowRelease(&bytes);
  return result;
}

static bool ManifestPlaceFree(const char *target, const SystemOps *ops) {
  char *path = JoinPath(target, kInstallManifestName);
  uint64_t size;
  uint32_t kind = path ? ops->pathKind(path, &size) : kPathOther;
  free(path);
  return kind == kPathMissing || kind == kPathFile;
}

// Whether the folder is one the user shares, and what the install there
// wrote: a portable run's folder, or one whose manifest says so.
struct FolderScope {
  InstalledFiles files;
  bool shared;
};

static int LoadScope(const char *target, bool portable, const SystemOps *ops, FolderScope *scope) {
  int result = LoadInstalledFiles(target, ops, &scope->files);
  scope->shared = portable || scope->files.shared;
  return result;
}

static void BeginIn(InstallTransaction *t, const char *target, const SystemOps *ops, const FolderScope *scope) {
  TxnBegin(t, target, ops);
  t->shared = scope->shared ? &scope->files : nullptr;
}

static int ExtractEntries(const char *target, ByteReader *entries, const uint8_t digest[kDigestSize],
                          const SystemOps *ops, EntryHook *hook, const FolderScope *scope) {
  TargetPlaces places;
  int result = GatherTargetPlaces(target, ops, &places);
  if (result != 0) return result;
  result = CheckEntries(*entries, &places);
  bool dataLinked = (TargetPlaceKind(&places, reinterpret_cast<const uint8_t *>("data"), 4) & kListedReparsePoint) != 0;
  FreeTargetPlaces(&places);
  if (result != 0) return result;
  // In a folder that holds no install every file is someone else's: only
  // the archive's files are written there, and nothing is swept.
  bool installed = HoldsInstall(target, ops);
  ops->createParentDirectories("", target);
  ops->createDirectory(target);

  InstallTransaction t;
  BeginIn(&t, target, ops, scope);
  if (installed) SweepTempLeftovers(&t);
  ManifestWriter manifest;
  ManifestInit(&manifest);
  result = WriteAllEntries(&t, target, entries, hook, scope->shared ? &manifest : nullptr);
  if (result == 0) result = WriteInstalledVersion(&t, digest);
  // Only a file is replaced by the manifest: something else at its name
  // (a folder of the user's) stays, and the folder stays a shared one.
  if (result == 0 && scope->shared && ManifestPlaceFree(target, ops)) result = WriteManifest(&t, &manifest);
  ManifestRelease(&manifest);
  if (result == 0 && installed && !dataLinked) result = SweepDataDirectory(&t, "data");
  if (result == 0) result = TxnCommit(&t);
  TxnDiscard(&t);
  return result;
}

// ---- Delta: the previous archive from the installed files ------------------

// Reads the list once: 7 when a record is malformed or names a file outside
// the target; 0 otherwise.
static int CheckOldFileList(ByteReader list) {
  while (!ReaderIsEmpty(&list)) {
    OldFileRecord record;
    if (ReadOldFileRecord(&list, &record) != 0 || !UsableName(record.name, record.nameLength))
      return kResultOldFileList;
  }
  return 0;
}

// Maps the installed file a record names; on kResultSuccess the caller
// unmaps.
// Returns: kResultSuccess, kResultNoPreviousVersion when it is missing or of
// another size, or kResultOutOfMemory.
static int MapInstalledFile(const OldFileRecord &record, const char *target, MappedFile *file,
                            const SystemOps *ops) {
  char *name = NameCopy(record.name, record.nameLength);
  char *path = name ? JoinPath(target, name) : nullptr;
  free(name);
  if (!path) return kResultOutOfMemory;
  bool mapped = ops->mapFile(path, file);
  free(path);
  if (!mapped) return kResultNoPreviousVersion;
  if (file->size == record.size) return 0;
  ops->unmapFile(file);
  return kResultNoPreviousVersion;
}

// The size of the rebuilt archive from the files on disk: kResultSuccess
// when every listed file is there with its listed size, else
// kResultNoPreviousVersion or kResultOutOfMemory. Checked before
// anything is reserved, so that a missing or changed install reports itself
// as such instead of as a reservation of sizes nothing on disk holds.
static int MeasureInstalledFiles(ByteReader list, const char *target, uint64_t *total, const SystemOps *ops) {
  *total = 0;
  while (!ReaderIsEmpty(&list)) {
    OldFileRecord record;
    ReadOldFileRecord(&list, &record);
    MappedFile file;
    int result = MapInstalledFile(record, target, &file, ops);
    if (result != 0) return result;
    *total += 10 + record.nameLength + uint64_t(file.size);  // two varints of at most 5 bytes
    ops->unmapFile(&file);
  }
  return 0;
}

static int AppendInstalledFile(const OldFileRecord &record, const char *target, GrowBuffer *out,
                               const SystemOps *ops) {
  MappedFile file;
  int result = MapInstalledFile(record, target, &file, ops);
  if (result != 0) return result;
  uint8_t digest[kDigestSize];
  Digest160(file.data, file.size, digest);
  if (memcmp(digest, record.digest, kDigestSize) != 0) {
    result = kResultNoPreviousVersion;
  } else if (!GrowAppendVarint(out, record.nameLength) || !GrowAppend(out, record.name, record.nameLength) ||
             !GrowAppendVarint(out, record.size) || !GrowAppend(out, file.data, file.size)) {
    result = kResultOutOfMemory;
  }
  ops->unmapFile(&file);
  return result;
}

int BuildOldArchive(const uint8_t *list, uint32_t length, const char *target, uint32_t room, GrowBuffer *out,
                    const SystemOps *ops) {
  ByteReader r;
  ReaderInit(&r, list, length);
  int result = CheckOldFileList(r);
  uint64_t total = 0;
  if (result == 0) result = MeasureInstalledFiles(r, target, &total, ops);
  if (result != 0) return result;
  // One reservation for the whole archive instead of growth by doubling; an
  // archive the 32-bit installer could never hold is refused before any of it
  // is copied.
  total += room;
  if (total > kMaxBlockSize - out->size) return kResultOutOfMemory;
  if (total > 0 && !GrowReserve(out, out->size + static_cast<uint32_t>(total)))  // fits: checked above
    return kResultOutOfMemory;
  while (result == 0 && !ReaderIsEmpty(&r)) {
    OldFileRecord record;
    ReadOldFileRecord(&r, &record);
    result = AppendInstalledFile(record, target, out, ops);
  }
  return result;
}

// A kill after a commit was decided leaves the old files under temporary
// names; a delta that then stops at its identity check must not leave them
// for good. Only a folder holding an install is swept, as the full
// extraction sweeps.
static void SweepLeftoversOfAnInstall(const char *target, const SystemOps *ops, const FolderScope *scope) {
  if (!HoldsInstall(target, ops)) return;
  InstallTransaction t;
  BeginIn(&t, target, ops, scope);
  SweepTempLeftovers(&t);
  TxnDiscard(&t);
}

static int ExtractDelta(const char *target, ByteReader *archive, const ArchiveHeader &header, const SystemOps *ops,
                        EntryHook *hook, const FolderScope *scope) {
  uint32_t listLength;
  ByteReader list;
  if (!ReadVarint(archive, &listLength) || !TakeRange(archive, listLength, &list)) return kResultPayloadTruncated;
  SweepLeftoversOfAnInstall(target, ops, scope);

  GrowBuffer old, fresh;
  GrowInit(&old);
  GrowInit(&fresh);
  // A patch that decodes behind the old bytes gets its room in their block,
  // reserved with them.
  const uint32_t behind = NewBytesBehindOld(*archive);
  int result = BuildOldArchive(list.begin, listLength, target, behind, &old, ops);
  ByteReader made;
  ReaderInit(&made, nullptr, 0);
  if (result == 0) {
    int applied = ApplyPatchOfAnyKind(&old, archive, &fresh, &made);
    if (applied != 0) result = applied == kResultOutOfMemory ? applied : kResultDeltaNotApplied;
  }
  // The old archive is not needed any more unless the new one lies behind
  // it: free it before the entries are written so that both never stay
  // mapped together longer than needed.
  if (behind == 0) GrowRelease(&old);
  if (result == 0) {
    uint8_t digest[kDigestSize];
    Digest160(made.begin, ReaderRemaining(&made), digest);
    if (memcmp(digest, header.digest, kDigestSize) != 0) result = kResultDeltaDigest;
  }
  if (result == 0) result = ExtractEntries(target, &made, header.digest, ops, hook, scope);
  GrowRelease(&old);
  GrowRelease(&fresh);
  return result;
}

static int ExtractArchive(const char *target, ByteReader *archive, const SystemOps *ops, EntryHook *hook,
                          bool portable) {
  ArchiveHeader header;
  if (!ReadArchiveHeader(archive, &header)) return kResultPayloadTruncated;
  if (header.type != kArchiveFull && header.type != kArchiveDelta) return kResultPayloadFormat;
  FolderScope scope;
  int result = LoadScope(target, portable, ops, &scope);
  if (result == 0) {
    result = header.type == kArchiveFull ? ExtractEntries(target, archive, header.digest, ops, hook, &scope)
                                         : ExtractDelta(target, archive, header, ops, hook, &scope);
  }
  FreeInstalledFiles(&scope.files);
  return result;
}

int ExtractPayload(const char *target, const uint8_t *body, uint32_t length, const SystemOps *ops,
                   EntryHook *hook, bool portable) {
  // The one recovery of an interrupted commit, first of all: before
  // anything reads the installed files (a delta rebuilds the old archive
  // from them, the sweeps decide by them), and so that no later failure (a
  // damaged payload, no memory) leaves it unrecovered. A journal set aside
  // does not stop the run; its code is the run's when the files went in.
  int recovered = TxnRecover(target, ops);
  if (!FilesInstalled(recovered)) return recovered;
  GrowBuffer decoded;
  GrowInit(&decoded);
  int result = DecodePayloadBody(body, length, &decoded);
  if (result == 0) {
    ByteReader archive;
    ReaderInit(&archive, decoded.data, decoded.size);
    result = ExtractArchive(target, &archive, ops, hook, portable);
  }
  GrowRelease(&decoded);
  return result == 0 ? recovered : result;
}
