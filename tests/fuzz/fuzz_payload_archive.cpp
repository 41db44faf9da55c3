// The archive readers on arbitrary decoded bytes: the header, then entries
// to the end; and the same bytes read as an old-file list. Every name and
// data range must lie inside the input; names go through the safety check.
#include <stdint.h>
#include <stdlib.h>

#include "payload/format/archive_format.h"
#include "payload/txn/safe_name.h"

static void Inside(const uint8_t *p, uint32_t n, const uint8_t *begin, size_t size) {
  if (n && (p < begin || p + n > begin + size)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  ByteReader r;
  ReaderInit(&r, data, static_cast<uint32_t>(size));
  ArchiveHeader header;
  if (ReadArchiveHeader(&r, &header)) {
    ArchiveEntry e;
    while (!ReaderIsEmpty(&r) && ReadArchiveEntry(&r, &e) == 0) {
      if (e.nameLength > kMaxEntryName) abort();
      Inside(e.name, e.nameLength, data, size);
      Inside(e.data, e.size, data, size);
      IsSafeRelativeName(e.name, e.nameLength);
    }
  }
  ReaderInit(&r, data, static_cast<uint32_t>(size));
  OldFileRecord rec;
  while (!ReaderIsEmpty(&r) && ReadOldFileRecord(&r, &rec) == 0) {
    if (rec.nameLength > kMaxEntryName) abort();
    Inside(rec.name, rec.nameLength, data, size);
  }
  IsSafeRelativeName(data, static_cast<uint32_t>(size));
  return 0;
}
