// Readers of the archive inside a decoded payload: header, entry sequence and
// old-file list. Shared by the extraction and the release tool; whether an
// entry's name may be written is txn/safe_name.h's.
#pragma once
#include <stdint.h>

#include "payload/format/byte_reader.h"
#include "payload/format/digest160.h"

const uint32_t kArchiveFull = 0x201;
const uint32_t kArchiveDelta = 0x101;
const uint32_t kMaxEntryName = 255;

struct ArchiveHeader {
  uint32_t type;
  uint8_t digest[kDigestSize];  // of the new version's full entry sequence
};
bool ReadArchiveHeader(ByteReader *r, ArchiveHeader *out);

struct ArchiveEntry {
  const uint8_t *name;  // not NUL-terminated
  uint32_t nameLength;
  const uint8_t *data;
  uint32_t size;
};
// Reads one entry and moves past its data.
// Returns: kResultSuccess, or kResultArchiveEntry when malformed or truncated.
int ReadArchiveEntry(ByteReader *r, ArchiveEntry *out);

struct OldFileRecord {
  const uint8_t *name;
  uint32_t nameLength;
  uint32_t size;
  uint8_t digest[kDigestSize];
};
// Reads one old-file-list record.
// Returns: kResultSuccess, or kResultOldFileList when malformed or truncated.
int ReadOldFileRecord(ByteReader *r, OldFileRecord *out);
