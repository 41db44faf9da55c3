/*
 * Parses the archive header, entries and old-file records directly from the decoded bytes; names
 * and data are pointers into that buffer, not copies.
 */
#include "payload/archive_format.h"

bool ReadArchiveHeader(ByteReader *r, ArchiveHeader *out) {
  // Each reader works on a copy of the reader and commits it only on success, so a failed read
  // leaves *r where it was.
  ByteReader probe = *r;
  if (!ReadVarint(&probe, &out->type) || !ReadBytes(&probe, out->digest, kDigestSize)) return false;
  *r = probe;
  return true;
}

// Name length (at most 255) and the name, shared by both record kinds.
static bool ReadName(ByteReader *r, const uint8_t **name, uint32_t *length) {
  uint32_t n;
  if (!ReadVarint(r, &n) || n > kMaxEntryName) return false;
  *name = r->cursor;
  *length = n;
  return Skip(r, n);
}

int ReadArchiveEntry(ByteReader *r, ArchiveEntry *out) {
  ByteReader probe = *r;
  if (!ReadName(&probe, &out->name, &out->nameLength)) return 8;
  if (!ReadVarint(&probe, &out->size)) return 8;
  out->data = probe.cursor;
  if (!Skip(&probe, out->size)) return 8;
  *r = probe;
  return 0;
}

int ReadOldFileRecord(ByteReader *r, OldFileRecord *out) {
  ByteReader probe = *r;
  if (!ReadName(&probe, &out->name, &out->nameLength)) return 7;
  if (!ReadVarint(&probe, &out->size)) return 7;
  if (!ReadBytes(&probe, out->digest, kDigestSize)) return 7;
  *r = probe;
  return 0;
}
