// GrowBuffer: a growable output buffer whose storage comes from BlockAlloc.
// A capacity of all ones marks a failed buffer: its storage is released and
// every later reserve or append fails. Otherwise size <= capacity <= the
// block limit (kMaxBlockSize), so kMaxBlockSize - size never wraps around.
#pragma once
#include <stdint.h>

struct GrowBuffer {
  uint8_t *data;
  uint32_t size;
  uint32_t capacity;
};

const uint32_t kGrowBufferFailed = 0xFFFFFFFFu;

void GrowInit(GrowBuffer *b);  // empty: all fields 0
bool GrowReserve(GrowBuffer *b, uint32_t capacity);
// Makes room for n more bytes by the append growth rule (doubling from 256,
// the block limit once past 2^30; more than the limit fails the buffer)
// without changing the size; writers that fill the room directly use it.
// False when failed or when size + n overflows.
bool GrowMakeRoom(GrowBuffer *b, uint32_t n);
bool GrowAppend(GrowBuffer *b, const void *bytes, uint32_t n);
bool GrowAppendVarint(GrowBuffer *b, uint32_t value);
// Makes the size n (reserving when it grows) and returns a pointer to the
// bytes between the old size and n, uninitialised; null on failure and on a
// failed buffer.
uint8_t *GrowExtendTo(GrowBuffer *b, uint32_t n);
void GrowRelease(GrowBuffer *b);  // frees; data, size and capacity become 0
