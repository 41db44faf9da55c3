#include "web/address_list.h"

#include "payload/byte_reader.h"

static bool ReadLe32(ByteReader *r, uint32_t *out) {
  uint8_t b[4];
  if (!ReadBytes(r, b, 4)) return false;
  *out = LoadLe32(b);
  return true;
}

int ParseAddressList(const uint8_t *bytes, uint32_t length, const char **address) {
  if (length <= 8) return 4;
  ByteReader r;
  ReaderInit(&r, bytes, length);
  uint32_t count;
  if (!ReadLe32(&r, &count) || count == 0) return 4;
  const char *chosen = nullptr;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t n;
    if (!ReadLe32(&r, &n) || n == 0 || n > ReaderRemaining(&r)) return 4;
    const uint8_t *text = r.cursor;
    if (text[n - 1] != 0) return 4;
    Skip(&r, n);
    if (i < 2) chosen = reinterpret_cast<const char *>(text);
  }
  if (!ReaderIsEmpty(&r)) return 4;
  *address = chosen;
  return 0;
}
