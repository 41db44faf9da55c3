/*
 * Builds, checks and looks up the list of installed files kept as "inst_files.dat" in the install
 * folder. ManifestWriter gathers entries, and ManifestFinish puts magic, flags and count before
 * them and a digest after. Loading copies the file into memory, ParseManifest checks magic,
 * digest, flags and every entry, and Index decodes the entries into an array sorted by folded
 * name. ListsName binary-searches that array, ListsContent scans it for a size and digest, and
 * FreeInstalledFiles releases both buffers.
 */
#include "payload/txn/install_manifest.h"

#include <stdlib.h>
#include <string.h>

#include "common/paths.h"
#include "common/result_codes.h"
#include "payload/format/archive_format.h"
#include "payload/txn/name_fold.h"
#include "payload/txn/safe_name.h"

const char kInstallManifestName[] = "inst_files.dat";

static const uint8_t kMagic[8] = {'Q', 'n', 'I', 'n', 's', 't', 'M', '1'};

void ManifestInit(ManifestWriter *w) {
  GrowInit(&w->entries);
  w->count = 0;
}

bool ManifestAdd(ManifestWriter *w, const uint8_t *name, uint32_t nameLength, uint32_t size,
                 const uint8_t digest[kDigestSize]) {
  w->count++;
  // Entry layout is varint name length, name bytes, varint size, then the digest, the same order
  // ReadManifestEntry reads back.
  return GrowAppendVarint(&w->entries, nameLength) && GrowAppend(&w->entries, name, nameLength) &&
         GrowAppendVarint(&w->entries, size) && GrowAppend(&w->entries, digest, kDigestSize);
}

bool ManifestFinish(const ManifestWriter *w, uint8_t flags, GrowBuffer *out) {
  if (!GrowAppend(out, kMagic, sizeof kMagic) || !GrowAppend(out, &flags, 1) || !GrowAppendVarint(out, w->count) ||
      !GrowAppend(out, w->entries.data, w->entries.size))
    return false;
  uint8_t digest[kDigestSize];
  // The digest covers everything in out so far, so out should start empty: ParseManifest expects
  // the magic at offset 0 and hashes all bytes before the last kDigestSize.
  Digest160(out->data, out->size, digest);
  return GrowAppend(out, digest, kDigestSize);
}

void ManifestRelease(ManifestWriter *w) { GrowRelease(&w->entries); }

// ---- Reading ----------------------------------------------------------------

bool ReadManifestEntry(ByteReader *r, ManifestEntry *out) {
  ByteReader name, digest;
  // The length is capped at kMaxEntryName before TakeRange takes that many bytes.
  if (!ReadVarint(r, &out->nameLength) || out->nameLength > kMaxEntryName || !TakeRange(r, out->nameLength, &name) ||
      !ReadVarint(r, &out->size) || !TakeRange(r, kDigestSize, &digest))
    return false;
  // Name and digest point into the reader's buffer and are not copied.
  out->name = name.begin;
  out->digest = digest.begin;
  // A damaged or forged manifest must not name anything outside the folder.
  return memchr(out->name, 0, out->nameLength) == nullptr && IsSafeRelativeName(out->name, out->nameLength);
}

bool ParseManifest(const uint8_t *data, uint32_t size, ManifestContents *out) {
  // The smallest accepted file is magic, one flags byte and the digest; the count is checked by
  // the reader below.
  if (size < sizeof kMagic + 1 + kDigestSize || size > kMaxManifestSize || memcmp(data, kMagic, sizeof kMagic) != 0)
    return false;
  uint8_t digest[kDigestSize];
  Digest160(data, size - kDigestSize, digest);
  if (memcmp(digest, data + size - kDigestSize, kDigestSize) != 0) return false;
  ByteReader r;
  // The reader sees only flags, count and entries, without the magic and the trailing digest.
  ReaderInit(&r, data + sizeof kMagic, size - static_cast<uint32_t>(sizeof kMagic + kDigestSize));
  // Any flag bit other than kManifestPortable rejects the manifest.
  if (!ReadBytes(&r, &out->flags, 1) || (out->flags & ~kManifestPortable) != 0 || !ReadVarint(&r, &out->count))
    return false;
  // Every entry takes at least 22 bytes: a count larger than the bytes left
  // is refused before anything is reserved for it.
  if (out->count > ReaderRemaining(&r) / (2 + kDigestSize)) return false;
  const uint8_t *start = r.cursor;
  // Each entry is fully checked here, so Index can later decode the same bytes without checking
  // results.
  for (uint32_t i = 0; i < out->count; i++) {
    ManifestEntry e;
    if (!ReadManifestEntry(&r, &e)) return false;
  }
  ReaderInit(&out->entries, start, static_cast<uint32_t>(r.cursor - start));
  // Bytes left after the last counted entry make the manifest invalid.
  return ReaderIsEmpty(&r);
}

// ---- Lookups ----------------------------------------------------------------

static int CompareEntryNames(const void *a, const void *b) {
  const ManifestEntry *x = static_cast<const ManifestEntry *>(a);
  const ManifestEntry *y = static_cast<const ManifestEntry *>(b);
  return CompareFoldedNames(x->name, x->nameLength, y->name, y->nameLength);
}

// Sorted entries point into the manifest's bytes, so those bytes must stay allocated as long as
// the array is used.
static int Index(InstalledFiles *out, const ManifestContents &manifest) {
  // An empty manifest leaves sorted null and count 0; ListsName tests count before calling
  // bsearch.
  if (manifest.count == 0) return 0;
  out->sorted = static_cast<ManifestEntry *>(malloc(manifest.count * sizeof(ManifestEntry)));
  if (!out->sorted) return kResultOutOfMemory;
  ByteReader r = manifest.entries;
  for (uint32_t i = 0; i < manifest.count; i++) ReadManifestEntry(&r, &out->sorted[i]);
  out->count = manifest.count;
  qsort(out->sorted, out->count, sizeof(ManifestEntry), CompareEntryNames);
  return 0;
}

// Returns 0 also when the manifest is missing, too large, not mappable or fails to parse; out then
// lists nothing. shared is true whenever anything exists at the path.
int LoadInstalledFiles(const char *folder, const SystemOps *ops, InstalledFiles *out) {
  out->shared = false;
  out->bytes = nullptr;
  out->sorted = nullptr;
  out->count = 0;
  char *path = JoinPath(folder, kInstallManifestName);
  if (!path) return kResultOutOfMemory;
  uint64_t size = 0;
  uint32_t kind = ops->pathKind(path, &size);
  out->shared = kind != kPathMissing;
  MappedFile file;
  int result = 0;
  if (kind == kPathFile && size <= kMaxManifestSize && ops->mapFile(path, &file)) {
    // Read into memory and let go of the file: the commit replaces it.
    out->bytes = static_cast<uint8_t *>(malloc(file.size ? file.size : 1));
    if (out->bytes) memcpy(out->bytes, file.data, file.size);
    uint32_t length = file.size;
    ops->unmapFile(&file);
    ManifestContents manifest;
    if (!out->bytes) result = kResultOutOfMemory;
    else if (ParseManifest(out->bytes, length, &manifest)) result = Index(out, manifest);
  }
  free(path);
  return result;
}

void FreeInstalledFiles(InstalledFiles *files) {
  free(files->sorted);
  free(files->bytes);
  files->sorted = nullptr;
  files->bytes = nullptr;
  files->count = 0;
}

bool ListsName(const InstalledFiles *files, const char *relativeName) {
  // Only the name fields matter, since CompareEntryNames reads nothing else.
  ManifestEntry key = {reinterpret_cast<const uint8_t *>(relativeName), static_cast<uint32_t>(strlen(relativeName)),
                       0, nullptr};
  return files->count != 0 &&
         bsearch(&key, files->sorted, files->count, sizeof(ManifestEntry), CompareEntryNames) != nullptr;
}

// A linear scan, because the array is ordered by name, not by size or digest.
bool ListsContent(const InstalledFiles *files, uint32_t size, const uint8_t digest[kDigestSize]) {
  for (uint32_t i = 0; i < files->count; i++) {
    if (files->sorted[i].size == size && memcmp(files->sorted[i].digest, digest, kDigestSize) == 0) return true;
  }
  return false;
}
