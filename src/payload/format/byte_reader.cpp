/*
 * Bounded reads over a borrowed buffer: every read checks ReaderRemaining before moving the
 * cursor, so the cursor never passes end. The varint writers here are the inverses of the readers.
 */
#include "payload/format/byte_reader.h"

#include <string.h>

void ReaderInit(ByteReader *r, const void *data, uint32_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  r->begin = p;
  r->end = p + size;
  r->cursor = p;
}

uint32_t ReaderRemaining(const ByteReader *r) { return static_cast<uint32_t>(r->end - r->cursor); }

bool ReaderIsEmpty(const ByteReader *r) { return r->cursor == r->end; }

bool ReadBytes(ByteReader *r, void *dst, uint32_t n) {
  if (ReaderRemaining(r) < n) return false;
  if (n) memcpy(dst, r->cursor, n);
  r->cursor += n;
  return true;
}

bool TakeRange(ByteReader *r, uint32_t n, ByteReader *out) {
  if (ReaderRemaining(r) < n) return false;
  ReaderInit(out, r->cursor, n);
  r->cursor += n;
  return true;
}

bool Skip(ByteReader *r, uint32_t n) {
  if (ReaderRemaining(r) < n) return false;
  r->cursor += n;
  return true;
}

// Example: bytes 0xAC 0x02 give 0x2C | (0x02 << 7) = 300 and move the cursor by two. Input that
// ends before a byte with bit 7 clear fails and leaves the cursor where it was.
bool ReadVarint(ByteReader *r, uint32_t *out) {
  const uint8_t *p = r->cursor;
  uint32_t value = 0;
  for (int i = 0; i < 4; i++) {
    if (p == r->end) return false;
    uint8_t b = *p++;
    value |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      r->cursor = p;
      *out = value;
      return true;
    }
  }
  // The fifth byte ends the value whatever it says; it carries bits 28-31 only.
  if (p == r->end || (*p & 0x80)) return false;
  value |= static_cast<uint32_t>(*p++ & 0x0F) << 28;
  r->cursor = p;
  *out = value;
  return true;
}

bool ReadSignedVarint(ByteReader *r, int32_t *out) {
  uint32_t v;
  if (!ReadVarint(r, &v)) return false;
  uint32_t half = v >> 1;
  *out = static_cast<int32_t>((v & 1) ? ~half : half);
  return true;
}

// EncodeVarint(300) writes 0xAC, 0x02 and returns 2. Values from 2^28 up take five bytes whose
// last is v >> 28, at most 15, so it reads back under ReadVarint's fifth-byte rule.
int EncodeVarint(uint32_t v, uint8_t out[5]) {
  int n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}

uint32_t ZigZagEncode(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  // Example: -1 gives 1 and -2 gives 3, the values ReadSignedVarint turns back into -1 and -2.
  return (v < 0) ? ((~u << 1) | 1) : (u << 1);
}
