#include "payload/extract/extract.h"

#include <stdlib.h>
#include <string.h>

#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "payload/delta/pe_patch.h"
#include "payload/extract/install_folder.h"
#include "payload/format/archive_format.h"
#include "payload/format/block_alloc.h"
#include "payload/format/decode.h"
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

static int WriteAllEntries(InstallTransaction *t, const char *target, ByteReader *entries,
                           EntryHook *hook) {
  while (!ReaderIsEmpty(entries)) {
    ArchiveEntry e;
    if (ReadArchiveEntry(entries, &e) != 0) return kResultArchiveEntry;
    char *name = NameCopy(e.name, e.nameLength);
    if (!name) return kResultOutOfMemory;
    int result = 0;
    // The version file is the installer's own, written with the digest in
    // the same transaction; an entry of that name would be replaced anyway.
    bool versionFile = SameRelativeName(name, kInstalledVersionFile);
    int check = !versionFile && hook && hook->check ? hook->check(hook->context, target, name, e.data, e.size) : 0;
    if (check == kHookWriteRest) {
      hook->check = nullptr;
      check = 0;
    }
    if (versionFile) {
      // skipped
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

int ExtractEntries(const char *target, ByteReader *entries, const uint8_t digest[kDigestSize],
                   const SystemOps *ops, EntryHook *hook) {
  // An interrupted commit is rolled back before the target is looked at.
  int result = TxnRecover(target, ops);
  if (result != 0) return result;
  TargetPlaces places;
  result = GatherTargetPlaces(target, ops, &places);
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
  TxnBegin(&t, target, ops);
  if (installed) SweepTempLeftovers(&t);
  result = WriteAllEntries(&t, target, entries, hook);
  if (result == 0) result = WriteInstalledVersion(&t, digest);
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

int BuildOldArchive(const uint8_t *list, uint32_t length, const char *target, GrowBuffer *out,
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
// for good. Only a folder holding an install is swept.
static void SweepLeftoversOfAnInstall(const char *target, const SystemOps *ops) {
  char *version = JoinPath(target, kInstalledVersionFile);
  uint64_t size;
  bool installed = version && ops->pathKind(version, &size) == kPathFile;
  free(version);
  if (!installed) return;
  InstallTransaction t;
  TxnBegin(&t, target, ops);
  SweepTempLeftovers(&t);
  TxnDiscard(&t);
}

int ExtractArchive(const char *target, ByteReader *archive, const SystemOps *ops, EntryHook *hook) {
  // An interrupted commit is rolled back before anything reads the installed
  // files: a delta rebuilds the old archive from them.
  int recovered = TxnRecover(target, ops);
  if (recovered != 0) return recovered;
  ArchiveHeader header;
  if (!ReadArchiveHeader(archive, &header)) return kResultPayloadTruncated;
  if (header.type == kArchiveFull) return ExtractEntries(target, archive, header.digest, ops, hook);
  if (header.type != kArchiveDelta) return kResultPayloadFormat;
  uint32_t listLength;
  ByteReader list;
  if (!ReadVarint(archive, &listLength) || !TakeRange(archive, listLength, &list)) return kResultPayloadTruncated;
  SweepLeftoversOfAnInstall(target, ops);

  GrowBuffer old, fresh;
  GrowInit(&old);
  GrowInit(&fresh);
  int result = BuildOldArchive(list.begin, listLength, target, &old, ops);
  if (result == 0) {
    int applied = ApplyPatchOfAnyKind(old.data, old.size, archive, &fresh);
    if (applied != 0) result = applied == kResultOutOfMemory ? applied : kResultDeltaNotApplied;
  }
  // The old archive is not needed any more: free it before the entries are
  // written so that both never stay mapped together longer than needed.
  GrowRelease(&old);
  if (result == 0) {
    uint8_t digest[kDigestSize];
    Digest160(fresh.data, fresh.size, digest);
    if (memcmp(digest, header.digest, kDigestSize) != 0) result = kResultDeltaDigest;
  }
  if (result == 0) {
    ByteReader entries;
    ReaderInit(&entries, fresh.data, fresh.size);
    result = ExtractEntries(target, &entries, header.digest, ops, hook);
  }
  GrowRelease(&fresh);
  return result;
}

int ExtractPayload(const char *target, const uint8_t *body, uint32_t length, const SystemOps *ops,
                   EntryHook *hook) {
  // First of all, so that no later failure (a damaged payload, no memory)
  // leaves an interrupted commit unrecovered.
  int result = TxnRecover(target, ops);
  if (result != 0) return result;
  GrowBuffer decoded;
  GrowInit(&decoded);
  result = DecodePayloadBody(body, length, &decoded);
  if (result == 0) {
    ByteReader archive;
    ReaderInit(&archive, decoded.data, decoded.size);
    result = ExtractArchive(target, &archive, ops, hook);
  }
  GrowRelease(&decoded);
  return result;
}
