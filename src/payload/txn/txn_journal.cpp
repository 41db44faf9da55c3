/*
 * Builds the recovery journal and reads it back. Entry records and directory names go into two
 * separate growing buffers, each with its own count. JournalFinish joins them behind the magic and
 * process id and appends a Digest160 of everything before it. ParseJournal checks the magic and
 * that trailing digest, then walks every record once to validate it. It keeps only reader ranges
 * over the records, so ReadJournalEntry and ReadJournalDirectory can re-read them later without
 * further checks.
 */
#include "payload/txn/txn_journal.h"

#include <string.h>

#include "payload/format/archive_format.h"
#include "payload/format/digest160.h"
#include "payload/txn/name_fold.h"
#include "payload/txn/safe_name.h"

const char kTxnJournalName[] = "~TMP_journal~";

// The last byte is the format digit; ParseJournal compares only the first seven bytes, so both
// formats share this prefix.
static const uint8_t kMagic[8] = {'Q', 'n', 'T', 'x', 'n', 'J', 'n', '2'};
static const size_t kMagicSize = sizeof kMagic;

void JournalInit(JournalWriter *w) {
  GrowInit(&w->entries);
  GrowInit(&w->directories);
  w->entryCount = 0;
  w->directoryCount = 0;
}

static bool AppendName(GrowBuffer *b, const char *name) {
  uint32_t n = static_cast<uint32_t>(strlen(name));
  return GrowAppendVarint(b, n) && GrowAppend(b, name, n);
}

static bool AddEntry(JournalWriter *w, uint8_t kind, uint32_t index, const char *name) {
  w->entryCount++;
  return GrowAppend(&w->entries, &kind, 1) && GrowAppendVarint(&w->entries, index) && AppendName(&w->entries, name);
}

bool JournalAddSwap(JournalWriter *w, uint32_t index, const char *name, bool oldExisted, uint32_t size,
                    const uint8_t *digest) {
  // Only this one bit is ever written; ReadJournalEntry rejects a flags byte with any other bit
  // set.
  uint8_t flags = oldExisted ? kJournalOldExisted : 0;
  return AddEntry(w, kJournalSwap, index, name) && GrowAppend(&w->entries, &flags, 1) &&
         GrowAppendVarint(&w->entries, size) && GrowAppend(&w->entries, digest, kDigestSize);
}

bool JournalAddSwept(JournalWriter *w, uint32_t index, const char *name) {
  return AddEntry(w, kJournalSwept, index, name);
}

bool JournalAddDirectory(JournalWriter *w, const char *relativeName) {
  w->directoryCount++;
  return AppendName(&w->directories, relativeName);
}

// Names are compared as the file system folds them, so two spellings of one directory count as the
// same directory.
static bool SameName(const uint8_t *a, uint32_t n, const char *b) {
  return CompareFoldedNames(a, n, reinterpret_cast<const uint8_t *>(b), static_cast<uint32_t>(strlen(b))) == 0;
}

bool JournalHasDirectory(const JournalWriter *w, const char *relativeName) {
  ByteReader r;
  ReaderInit(&r, w->directories.data, w->directories.size);
  const uint8_t *name;
  uint32_t length;
  while (ReadJournalDirectory(&r, &name, &length)) {
    if (SameName(name, length, relativeName)) return true;
  }
  return false;
}

// The field order must match what ParseJournal reads; the digest covers the magic and all counts,
// not just the records.
bool JournalFinish(const JournalWriter *w, uint32_t processId, GrowBuffer *out) {
  if (!GrowAppend(out, kMagic, sizeof kMagic) || !GrowAppendVarint(out, processId) ||
      !GrowAppendVarint(out, w->entryCount) || !GrowAppend(out, w->entries.data, w->entries.size) ||
      !GrowAppendVarint(out, w->directoryCount) || !GrowAppend(out, w->directories.data, w->directories.size))
    return false;
  uint8_t digest[kDigestSize];
  Digest160(out->data, out->size, digest);
  return GrowAppend(out, digest, kDigestSize);
}

void JournalRelease(JournalWriter *w) {
  GrowRelease(&w->entries);
  GrowRelease(&w->directories);
}

// ---- Reading ----------------------------------------------------------------

static bool ReadName(ByteReader *r, const uint8_t **name, uint32_t *length) {
  ByteReader range;
  // The length is capped at kMaxEntryName before any bytes are taken, and TakeRange fails if the
  // buffer holds fewer bytes.
  if (!ReadVarint(r, length) || *length > kMaxEntryName || !TakeRange(r, *length, &range)) return false;
  *name = range.begin;
  // A damaged or forged journal must not move anything outside the target.
  return memchr(*name, 0, *length) == nullptr && IsSafeRelativeName(*name, *length);
}

bool ReadJournalEntry(ByteReader *r, uint8_t format, JournalEntry *out) {
  out->identified = false;
  // These defaults stand for swept entries and for first-format swaps, which carry no flags, size
  // or digest.
  out->oldExisted = true;  // not known: assume the old file is worth keeping
  out->size = 0;
  out->digest = nullptr;
  if (!ReadBytes(r, &out->kind, 1) || (out->kind != kJournalSwap && out->kind != kJournalSwept) ||
      !ReadVarint(r, &out->index) || out->index >= 0x7FFFFFFEu || !ReadName(r, &out->name, &out->nameLength))
    return false;
  // First-format swaps and every swept entry end after the name.
  if (format == 1 || out->kind != kJournalSwap) return true;
  uint8_t flags;
  ByteReader digest;
  if (!ReadBytes(r, &flags, 1) || (flags & ~kJournalOldExisted) != 0 || !ReadVarint(r, &out->size) ||
      !TakeRange(r, kDigestSize, &digest))
    return false;
  out->identified = true;
  out->oldExisted = (flags & kJournalOldExisted) != 0;
  out->digest = digest.begin;
  return true;
}

bool ReadJournalDirectory(ByteReader *r, const uint8_t **name, uint32_t *length) {
  return ReadName(r, name, length);
}

bool ParseJournal(const uint8_t *data, uint32_t size, JournalContents *out) {
  // The first format differs only in its last magic byte and its entries.
  if (size < kMagicSize + kDigestSize || memcmp(data, kMagic, kMagicSize - 1) != 0) return false;
  // A last byte of '2' gives format 2 and '1' gives format 1; anything else gives 0 and is
  // rejected below.
  out->format = data[kMagicSize - 1] == '2' ? 2 : data[kMagicSize - 1] == '1' ? 1 : 0;
  if (out->format == 0) return false;
  uint8_t digest[kDigestSize];
  // The digest is checked before any varint is decoded, so damaged bytes are never interpreted.
  Digest160(data, size - kDigestSize, digest);
  if (memcmp(digest, data + size - kDigestSize, kDigestSize) != 0) return false;
  ByteReader r;
  ReaderInit(&r, data + kMagicSize, static_cast<uint32_t>(size - kMagicSize - kDigestSize));
  if (!ReadVarint(&r, &out->processId) || !ReadVarint(&r, &out->entryCount)) return false;
  const uint8_t *start = r.cursor;
  // Each record is parsed only to validate it and to find where the entries end; the JournalEntry
  // itself is discarded.
  for (uint32_t i = 0; i < out->entryCount; i++) {
    JournalEntry e;
    if (!ReadJournalEntry(&r, out->format, &e)) return false;
  }
  ReaderInit(&out->entries, start, static_cast<uint32_t>(r.cursor - start));
  if (!ReadVarint(&r, &out->directoryCount)) return false;
  start = r.cursor;
  for (uint32_t i = 0; i < out->directoryCount; i++) {
    const uint8_t *name;
    uint32_t length;
    if (!ReadJournalDirectory(&r, &name, &length)) return false;
  }
  ReaderInit(&out->directories, start, static_cast<uint32_t>(r.cursor - start));
  // Any bytes left between the last directory name and the digest make the journal invalid.
  return ReaderIsEmpty(&r);
}
