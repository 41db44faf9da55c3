#include "payload/delta/delta_patch.h"

#include "common/result_codes.h"
#include "payload/format/block_alloc.h"

#include <string.h>

bool ReadDeltaPatchHeader(ByteReader *r, DeltaPatchHeader *out) {
  ByteReader probe = *r;
  if (!ReadBytes(&probe, out->tag, sizeof out->tag) || !ReadVarint(&probe, &out->oldSize) ||
      !ReadVarint(&probe, &out->oldChecksum) || !ReadVarint(&probe, &out->newSize))
    return false;
  *r = probe;
  return true;
}

bool StreamSetInit(StreamSet *set, const uint8_t *bytes, uint32_t length) {
  ByteReader r;
  ReaderInit(&r, bytes, length);
  set->count = 0;
  for (uint32_t i = 0; i < kStreamSetMaxCount; i++) ReaderInit(&set->slots[i], nullptr, 0);
  uint32_t version, count;
  if (!ReadVarint(&r, &version) || version != kStreamSetVersion) return false;
  if (!ReadVarint(&r, &count) || count > kStreamSetMaxCount) return false;
  uint32_t sizes[kStreamSetMaxCount];
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (!ReadVarint(&r, &sizes[i])) return false;
    total += sizes[i];
  }
  if (total != ReaderRemaining(&r)) return false;
  for (uint32_t i = 0; i < count; i++) TakeRange(&r, sizes[i], &set->slots[i]);
  set->count = count;
  return true;
}

// Appends one byte; straight into reserved room when there is some, which is
// the common case once the output has been reserved from the new size.
static inline bool PutByte(GrowBuffer *out, uint8_t value) {
  if (out->size < out->capacity && out->capacity != kGrowBufferFailed) {
    out->data[out->size++] = value;
    return true;
  }
  return GrowAppend(out, &value, 1);
}

// Steps 4 to 9 of applying: any defect just stops, leaving the output as far
// as it got; the caller's digest check over the whole result rejects it.
static void ApplyStreams(const uint8_t *old, uint32_t oldLength, const uint8_t *bytes, uint32_t length,
                         uint32_t newSize, GrowBuffer *out) {
  StreamSet set;
  if (!StreamSetInit(&set, bytes, length) || set.count < kDeltaStreamCount) return;
  if (newSize != 0) {
    if (!GrowReserve(out, out->size + newSize)) return;  // below the limit: checked by the caller
  }
  ByteReader *copies = &set.slots[kStreamCopyCounts];
  ByteReader *extras = &set.slots[kStreamExtraCounts];
  ByteReader *seeks = &set.slots[kStreamSeeks];
  ByteReader *zeroRuns = &set.slots[kStreamZeroRuns];
  ByteReader *diffs = &set.slots[kStreamDiffBytes];
  ByteReader *extraBytes = &set.slots[kStreamExtraBytes];

  uint32_t pos = 0;
  uint32_t pendingZeros;
  if (!ReadVarint(zeroRuns, &pendingZeros)) return;

  while (!ReaderIsEmpty(copies)) {
    uint32_t copy, extra;
    int32_t seek;
    if (!ReadVarint(copies, &copy) || !ReadVarint(extras, &extra) || !ReadSignedVarint(seeks, &seek)) return;
    if (copy > oldLength - pos) return;

    const uint8_t *src = old + pos;
    uint32_t i = 0;
    while (i < copy) {
      // A run of zero differences is a plain copy: move as much of it as the
      // reserved room holds in one go, byte for byte what single appends give.
      uint32_t room = out->capacity == kGrowBufferFailed ? 0 : out->capacity - out->size;
      if (pendingZeros > 0 && room > 0) {
        uint32_t run = copy - i;
        if (run > pendingZeros) run = pendingZeros;
        if (run > room) run = room;
        memcpy(out->data + out->size, src + i, run);
        out->size += run;
        pendingZeros -= run;
        i += run;
        continue;
      }
      uint8_t value = src[i];
      if (pendingZeros > 0) {
        pendingZeros--;
      } else {
        uint8_t difference;
        if (!ReadVarint(zeroRuns, &pendingZeros) || !ReadBytes(diffs, &difference, 1)) return;
        value = static_cast<uint8_t>(value + difference);
      }
      if (!PutByte(out, value)) return;
      i++;
    }
    pos += copy;

    if (extra > ReaderRemaining(extraBytes)) return;
    if (!GrowAppend(out, extraBytes->cursor, extra)) return;
    Skip(extraBytes, extra);

    int64_t next = static_cast<int64_t>(pos) + seek;
    if (next < 0 || next > static_cast<int64_t>(oldLength)) return;
    pos = static_cast<uint32_t>(next);
  }
}

int ApplyDeltaPatch(const uint8_t *old, uint32_t oldLength, ByteReader *patch, GrowBuffer *out) {
  DeltaPatchHeader h;
  // The tag is judged only once the whole header has been read.
  if (!ReadDeltaPatchHeader(patch, &h)) return kResultPayloadUndecodable;
  if (memcmp(h.tag, kDeltaPatchTag, sizeof h.tag) != 0) return kResultPayloadFormat;
  if (oldLength != h.oldSize) return kResultPayloadFormat;
  // A result the 32-bit installer could never hold in one block.
  if (h.newSize > kMaxBlockSize - out->size) return kResultOutOfMemory;
  ApplyStreams(old, oldLength, patch->cursor, ReaderRemaining(patch), h.newSize, out);
  patch->cursor = patch->end;
  return 0;
}
