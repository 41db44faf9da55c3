/*
 * Appends bytes to a heap block from BlockAllocate and grows it by doubling. A failed allocation
 * frees the storage and sets the capacity to kGrowBufferFailed, so every later call on that buffer
 * returns false or null until GrowRelease or GrowInit resets it. GrowMakeRoom picks the new
 * capacity and GrowReserve moves the contents into a fresh block. The append and extend calls both
 * go through them.
 */
#include "payload/format/grow_buffer.h"

#include <string.h>

#include "payload/format/block_alloc.h"
#include "payload/format/byte_reader.h"

void GrowInit(GrowBuffer *b) {
  b->data = nullptr;
  b->size = 0;
  b->capacity = 0;
}

static void MarkFailed(GrowBuffer *b) {
  if (b->data) BlockFree(b->data);
  b->data = nullptr;
  b->size = 0;
  b->capacity = kGrowBufferFailed;
}

bool GrowReserve(GrowBuffer *b, uint32_t capacity) {
  if (b->capacity == kGrowBufferFailed) return false;
  if (b->capacity >= capacity) return true;
  // Small requests are rounded up to 256 bytes, so a first append of 10 bytes reserves 256.
  uint32_t c = capacity < 256 ? 256 : capacity;
  // Above the block limit (the failed mark, all ones, among them) nothing is granted.
  uint8_t *block = c > kMaxBlockSize ? nullptr : static_cast<uint8_t *>(BlockAllocate(c));
  if (!block) {
    MarkFailed(b);
    return false;
  }
  if (b->size) memcpy(block, b->data, b->size);
  if (b->data) BlockFree(b->data);
  b->data = block;
  b->capacity = c;
  return true;
}

bool GrowMakeRoom(GrowBuffer *b, uint32_t n) {
  if (b->capacity == kGrowBufferFailed) return false;
  // Rejects an n that would wrap size + n past 2^32, before the sum is computed below.
  if (n > 0xFFFFFFFFu - b->size) return false;
  if (b->capacity - b->size >= n) return true;
  uint32_t need = b->size + n;
  if (need > kMaxBlockSize) return GrowReserve(b, need);  // refused there, and the buffer failed
  uint32_t c = b->capacity ? b->capacity : 256;
  while (c < need) c = c > kMaxBlockSize / 2 ? kMaxBlockSize : c * 2;
  return GrowReserve(b, c);
}

bool GrowAppend(GrowBuffer *b, const void *bytes, uint32_t n) {
  if (!GrowMakeRoom(b, n)) return false;
  if (n == 0) return true;
  memcpy(b->data + b->size, bytes, n);
  b->size += n;
  return true;
}

bool GrowAppendVarint(GrowBuffer *b, uint32_t value) {
  uint8_t bytes[5];
  return GrowAppend(b, bytes, static_cast<uint32_t>(EncodeVarint(value, bytes)));
}

uint8_t *GrowExtendTo(GrowBuffer *b, uint32_t n) {
  if (b->capacity == kGrowBufferFailed) return nullptr;
  if (b->size < n && !GrowReserve(b, n)) return nullptr;
  uint8_t *oldEnd = b->data + b->size;
  b->size = n;
  return oldEnd;
}

void GrowRelease(GrowBuffer *b) {
  if (b->data) BlockFree(b->data);
  GrowInit(b);
}
