// The recovery journal of an InstallTransaction: what a later extraction needs
// to undo a commit that a kill or a power cut interrupted. It lists every
// entry whose commit moves a file (name, temporary index, kind; for new
// content also its size and Digest160 and whether an old file was there) and
// the directories the commit creates, and ends with the Digest160 of the
// bytes before it, so that a damaged journal is never acted on.
//
//   journal   = magic "QnTxnJn2", varint processId, varint entryCount, entry*,
//               varint directoryCount, name*, digest[20] of all before
//   entry     = kind, varint index, name, and for kJournalSwap:
//               flags (kJournalOldExisted), varint size, digest[20]
//   name      = varint length (at most 255), bytes
//
// A journal of the first format ("QnTxnJn1": no flags, size or digest) is
// still read; its new content cannot be told by its bytes.
#pragma once
#include <stdint.h>

#include "payload/format/byte_reader.h"
#include "payload/format/grow_buffer.h"

// In the target directory. Its name starts with "~TMP" so that an installer
// that knows no journal sweeps it like any other leftover.
extern const char kTxnJournalName[];

const uint8_t kJournalSwap = 1;   // new content at temp(index), old file, if any, moved to temp(index + 1)
const uint8_t kJournalSwept = 2;  // stale file moved to temp(index + 1)

const uint8_t kJournalOldExisted = 1;  // flag: a file stood at the final path when the journal was written

// No journal this installer writes is larger: a bigger one is not read.
const uint32_t kMaxJournalSize = 64u << 20;

struct JournalEntry {
  uint8_t kind;
  uint32_t index;
  const uint8_t *name;  // relative, not NUL-terminated
  uint32_t nameLength;
  // For kJournalSwap: whether size and digest say what the new content is
  // (false in a first-format journal), and whether an old file existed.
  bool identified;
  bool oldExisted;
  uint32_t size;
  const uint8_t *digest;  // kDigestSize bytes, or null
};

struct JournalWriter {
  GrowBuffer entries;
  GrowBuffer directories;
  uint32_t entryCount;
  uint32_t directoryCount;
};

void JournalInit(JournalWriter *w);
// A swapped entry with its new content's identity, or a swept one.
bool JournalAddSwap(JournalWriter *w, uint32_t index, const char *name, bool oldExisted, uint32_t size,
                    const uint8_t *digest);
bool JournalAddSwept(JournalWriter *w, uint32_t index, const char *name);
bool JournalAddDirectory(JournalWriter *w, const char *relativeName);
// True when the directory is already listed (names compared as files are).
bool JournalHasDirectory(const JournalWriter *w, const char *relativeName);
// The whole journal into out; false on no memory.
bool JournalFinish(const JournalWriter *w, uint32_t processId, GrowBuffer *out);
void JournalRelease(JournalWriter *w);

// A journal as read back: every field already checked.
struct JournalContents {
  uint8_t format;  // 1 or 2
  uint32_t processId;
  uint32_t entryCount;
  ByteReader entries;  // entryCount records for ReadJournalEntry
  uint32_t directoryCount;
  ByteReader directories;  // directoryCount records for ReadJournalDirectory
};

// False when the bytes are not one whole, undamaged journal whose names all
// stay inside the target directory.
bool ParseJournal(const uint8_t *data, uint32_t size, JournalContents *out);
bool ReadJournalEntry(ByteReader *r, uint8_t format, JournalEntry *out);
bool ReadJournalDirectory(ByteReader *r, const uint8_t **name, uint32_t *length);
