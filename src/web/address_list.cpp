/*
 * Reads the address list. It holds a little-endian 32-bit count, then that many strings, each
 * after its 32-bit length, which includes the closing zero byte. The strings must use up the bytes
 * exactly.
 */
#include "web/address_list.h"

#include "common/result_codes.h"
#include "payload/format/byte_reader.h"

static bool ReadLe32(ByteReader *r, uint32_t *out) {
  uint8_t b[4];
  if (!ReadBytes(r, b, 4)) return false;
  *out = LoadLe32(b);
  return true;
}

int ParseAddressList(const uint8_t *bytes, uint32_t length, const char **address) {
  if (length <= 8) return kResultPayloadFormat;
  ByteReader r;
  ReaderInit(&r, bytes, length);
  uint32_t count;
  if (!ReadLe32(&r, &count) || count == 0) return kResultPayloadFormat;
  const char *chosen = nullptr;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t n;
    if (!ReadLe32(&r, &n) || n == 0 || n > ReaderRemaining(&r)) return kResultPayloadFormat;
    const uint8_t *text = r.cursor;
    if (text[n - 1] != 0) return kResultPayloadFormat;
    Skip(&r, n);
    // Only the first two strings can be chosen, so with three or more the second one wins.
    if (i < 2) chosen = reinterpret_cast<const char *>(text);
  }
  if (!ReaderIsEmpty(&r)) return kResultPayloadFormat;
  *address = chosen;
  return 0;
}
