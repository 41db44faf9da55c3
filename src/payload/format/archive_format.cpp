/*
 * Each reader parses from a copy of the caller's reader and writes the advanced cursor back only
 * when the whole record parsed. A malformed or truncated record therefore leaves the caller's
 * position unchanged. Names and entry data are pointers into the reader's bytes, valid only while
 * those bytes are.
 */
#include "payload/format/archive_format.h"

#include "common/result_codes.h"

bool ReadArchiveHeader(ByteReader *r, ArchiveHeader *out) {
  ByteReader probe = *r;
  if (!ReadVarint(&probe, &out->type) || !ReadBytes(&probe, out->digest, kDigestSize)) return false;
  *r = probe;
  return true;
}

// Name length (at most 255) and the name, shared by both record kinds.
static bool ReadName(ByteReader *r, const uint8_t **name, uint32_t *length) {
  uint32_t n;
  // A stated length of 256 or more fails here, before any byte is skipped.
  if (!ReadVarint(r, &n) || n > kMaxEntryName) return false;
  *name = r->cursor;
  *length = n;
  return Skip(r, n);
}

int ReadArchiveEntry(ByteReader *r, ArchiveEntry *out) {
  ByteReader probe = *r;
  if (!ReadName(&probe, &out->name, &out->nameLength)) return kResultArchiveEntry;
  if (!ReadVarint(&probe, &out->size)) return kResultArchiveEntry;
  out->data = probe.cursor;
  // The data pointer is taken before the skip, which fails when fewer than size bytes remain.
  if (!Skip(&probe, out->size)) return kResultArchiveEntry;
  *r = probe;
  return 0;
}

int ReadOldFileRecord(ByteReader *r, OldFileRecord *out) {
  ByteReader probe = *r;
  if (!ReadName(&probe, &out->name, &out->nameLength)) return kResultOldFileList;
  if (!ReadVarint(&probe, &out->size)) return kResultOldFileList;
  if (!ReadBytes(&probe, out->digest, kDigestSize)) return kResultOldFileList;
  *r = probe;
  return 0;
}
