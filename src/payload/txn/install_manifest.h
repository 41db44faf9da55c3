// The install manifest: what an install in a folder the user shares wrote
// there. A portable install lives in a folder the user chose (Downloads,
// a USB stick), beside the user's own files; later runs sweep only what the
// manifest lists. Its presence says the folder is such a shared one.
//
//   manifest = magic "QnInstM1", flags, varint count, entry*,
//              digest[20] of all before
//   entry    = name, varint size, digest[20] of the file's content
//   name     = varint length (at most kMaxEntryName), bytes
//
// It lies in the folder between runs, where anyone may have changed it: it
// is read strictly (bounded, every name a safe relative name, the trailing
// digest checked), and a manifest that cannot be read lists nothing.
#pragma once
#include <stdint.h>

#include "payload/format/byte_reader.h"
#include "payload/format/digest160.h"
#include "payload/format/grow_buffer.h"
#include "payload/txn/system_ops.h"

// Beside "inst_ver.dat".
extern const char kInstallManifestName[];  // "inst_files.dat"

const uint8_t kManifestPortable = 1;  // flag: the install is portable

// No manifest this installer writes is larger: a bigger one is not read.
const uint32_t kMaxManifestSize = 64u << 20;

struct ManifestWriter {
  GrowBuffer entries;
  uint32_t count;
};

void ManifestInit(ManifestWriter *w);
bool ManifestAdd(ManifestWriter *w, const uint8_t *name, uint32_t nameLength, uint32_t size,
                 const uint8_t digest[kDigestSize]);
// The whole manifest into out; false on no memory.
bool ManifestFinish(const ManifestWriter *w, uint8_t flags, GrowBuffer *out);
void ManifestRelease(ManifestWriter *w);

struct ManifestEntry {
  const uint8_t *name;  // relative, not NUL-terminated
  uint32_t nameLength;
  uint32_t size;
  const uint8_t *digest;  // kDigestSize bytes
};

// A manifest as read back: every field already checked.
struct ManifestContents {
  uint8_t flags;
  uint32_t count;
  ByteReader entries;  // count records for ReadManifestEntry
};

// False when the bytes are not one whole, undamaged manifest whose names
// all stay inside the folder.
bool ParseManifest(const uint8_t *data, uint32_t size, ManifestContents *out);
bool ReadManifestEntry(ByteReader *r, ManifestEntry *out);

// What a folder's manifest says, loaded for lookups.
struct InstalledFiles {
  bool shared;      // a manifest is there (whole or not): sweep only what it lists
  uint8_t *bytes;   // the manifest's copy, owned
  ManifestEntry *sorted;  // by CompareFoldedNames
  uint32_t count;
};

// Reads the folder's manifest: 0, or kResultOutOfMemory. A manifest that is
// missing leaves shared false; one that is there but no plain file, too
// large or damaged makes the folder shared with nothing listed.
int LoadInstalledFiles(const char *folder, const SystemOps *ops, InstalledFiles *out);
void FreeInstalledFiles(InstalledFiles *files);
// True when the manifest lists the relative name (names compared as files are).
bool ListsName(const InstalledFiles *files, const char *relativeName);
// True when the manifest lists a file of exactly this size and digest.
bool ListsContent(const InstalledFiles *files, uint32_t size, const uint8_t digest[kDigestSize]);
