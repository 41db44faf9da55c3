// Readers of the archive inside a decoded payload: header, entry sequence and
// old-file list. Shared by the extraction and the release tool.
#pragma once
#include <stdint.h>

#include "payload/byte_reader.h"
#include "payload/digest160.h"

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
// Reads one entry and moves past its data; 0, or 8 when malformed or truncated.
int ReadArchiveEntry(ByteReader *r, ArchiveEntry *out);

struct OldFileRecord {
  const uint8_t *name;
  uint32_t nameLength;
  uint32_t size;
  uint8_t digest[kDigestSize];
};
// Reads one old-file-list record; 0, or 7 when malformed or truncated.
int ReadOldFileRecord(ByteReader *r, OldFileRecord *out);

// True when a relative name stays inside the target directory: not empty,
// not absolute, no drive, root or UNC prefix, no ":", no component that is
// empty or ends in a dot or a space ("." and ".." among them; Windows strips
// trailing dots and spaces, so "a." is "a"), and no reserved device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, COM and LPT with a superscript 1-3, any case,
// with or without an extension) as a component.
// "/" and "\" both separate.
bool IsSafeRelativeName(const uint8_t *name, uint32_t length);
