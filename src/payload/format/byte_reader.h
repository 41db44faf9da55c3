// ByteReader: a cursor over borrowed bytes that never reads past its end, with
// the varint reads that every payload format here uses.
#pragma once
#include <stdint.h>

struct ByteReader {
  const uint8_t *begin;
  const uint8_t *end;
  const uint8_t *cursor;  // begin <= cursor <= end
};

void ReaderInit(ByteReader *r, const void *data, uint32_t size);
uint32_t ReaderRemaining(const ByteReader *r);
bool ReaderIsEmpty(const ByteReader *r);
// Each of these moves the cursor only on success.
bool ReadBytes(ByteReader *r, void *dst, uint32_t n);
bool TakeRange(ByteReader *r, uint32_t n, ByteReader *out);
bool Skip(ByteReader *r, uint32_t n);
// Unsigned 32-bit value in 1 to 5 bytes, 7 bits a byte, low group first; the
// fifth byte must have bit 7 clear and gives only its bits 0-3.
bool ReadVarint(ByteReader *r, uint32_t *out);
// Varint v mapped to signed: v even gives v >> 1, v odd gives ~(v >> 1).
bool ReadSignedVarint(ByteReader *r, int32_t *out);

// Unsigned 32-bit little-endian value at p, for the fixed-width fields.
inline uint32_t LoadLe32(const uint8_t *p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Writes v as a varint into out (5 bytes at most); returns the byte count.
int EncodeVarint(uint32_t v, uint8_t out[5]);
// The signed mapping's inverse, for writers.
uint32_t ZigZagEncode(int32_t v);
