#include "payload/delta/region_patch.h"

#include <stdlib.h>
#include <string.h>

#include "common/result_codes.h"
#include "payload/delta/delta_patch.h"
#include "payload/delta/dict_patch.h"
#include "payload/delta/pe_patch.h"
#include "payload/format/block_alloc.h"
#include "payload/format/payload_format.h"

namespace {

struct RegionTotals {
  uint32_t aligned, coded;
};

const uint32_t kCodedBit = 0x80000000u;

// Reads the region list and adds up each kind's bytes, leaving *r behind
// the list; lengths (when not null) receives each region's length, a coded
// one's with kCodedBit set.
int SumRegions(ByteReader *r, const RegionPatchHeader &h, RegionTotals *totals, uint32_t *lengths) {
  uint64_t sums[2] = {0, 0};
  for (uint32_t i = 0; i < h.count; i++) {
    uint32_t kind, length;
    if (!ReadVarint(r, &kind) || !ReadVarint(r, &length)) return kResultPayloadUndecodable;
    if (kind > kRegionCoded) return kResultPayloadFormat;
    // Lengths above the block limit never add up to a new size below it.
    if (length > kMaxBlockSize) return kResultPayloadFormat;
    sums[kind] += length;
    if (lengths) lengths[i] = length | (kind == kRegionCoded ? kCodedBit : 0);
  }
  if (sums[0] + sums[1] != h.newSize) return kResultPayloadFormat;
  *totals = {static_cast<uint32_t>(sums[0]), static_cast<uint32_t>(sums[1])};
  return 0;
}

// The alignment patch's header, judged before the old bytes are touched.
bool AlignmentFits(ByteReader alignment, uint32_t oldLength, uint32_t aligned) {
  DeltaPatchHeader d;
  return ReadDeltaPatchHeader(&alignment, &d) && memcmp(d.tag, kDeltaPatchTag, sizeof d.tag) == 0 &&
         d.oldSize == oldLength && d.newSize == aligned;
}

// The aligned regions' bytes lie back to back at the start of out, the
// coded ones behind the old bytes: each is moved or copied to its place,
// the last first, so that no aligned region is written over before it has
// moved (a region's place is never before where it lies). lengths holds
// each region's length, a coded one's with the top bit set.
void PlaceRegions(const uint32_t *lengths, uint32_t count, const RegionTotals &totals, const uint8_t *coded,
                  uint8_t *out) {
  uint32_t place = totals.aligned + totals.coded, at = totals.aligned, from = totals.coded;
  for (uint32_t i = count; i-- > 0;) {
    uint32_t length = lengths[i] & ~kCodedBit;
    place -= length;
    if (lengths[i] & kCodedBit) {
      from -= length;
      memcpy(out + place, coded + from, length);
    } else {
      at -= length;
      memmove(out + place, out + at, length);
    }
  }
}

int ApplyRegions(GrowBuffer *old, ByteReader *patch, const RegionPatchHeader &h, uint32_t *lengths,
                 GrowBuffer *out) {
  const uint32_t oldLength = old->size;
  RegionTotals totals;
  int result = SumRegions(patch, h, &totals, lengths);
  if (result != 0) return result;
  // The coded bytes are decoded behind the old ones in their block.
  if (totals.coded > kMaxBlockSize - oldLength) return kResultOutOfMemory;
  uint32_t alignmentLength;
  ByteReader alignment;
  if (!ReadVarint(patch, &alignmentLength) || !TakeRange(patch, alignmentLength, &alignment))
    return kResultPayloadUndecodable;
  if (!AlignmentFits(alignment, oldLength, totals.aligned)) return kResultPayloadFormat;
  if (totals.coded > 0 && ReaderRemaining(patch) < kLzmaPropsSize) return kResultPayloadUndecodable;
  result = PredictThroughMaps(old->data, oldLength, h.maps, h.mapCount, h.mostSteps);
  if (result != 0) return result;
  if (h.newSize > 0 && !GrowReserve(out, h.newSize)) return kResultOutOfMemory;
  if (totals.coded > 0) result = DecodeBehindOld(old, totals.coded, patch);
  // The old bytes may have moved with their block.
  if (result == 0) ApplyDeltaPatch(old->data, oldLength, &alignment, out);
  patch->cursor = patch->end;
  // A damaged patch that made other than the regions' bytes leaves the
  // output as it is, for the digest check.
  if (result != 0 || out->size != totals.aligned || old->size - oldLength != totals.coded) return result;
  if (h.newSize > 0 && GrowExtendTo(out, h.newSize))
    PlaceRegions(lengths, h.count, totals, old->data + oldLength, out->data);
  return 0;
}

}  // namespace

bool IsRegionPatch(const ByteReader &patch) {
  return ReaderRemaining(&patch) >= sizeof kRegionPatchTag &&
         memcmp(patch.cursor, kRegionPatchTag, sizeof kRegionPatchTag) == 0;
}

bool ReadRegionPatchHeader(ByteReader *patch, RegionPatchHeader *h) {
  ByteReader r = *patch;
  if (!IsRegionPatch(r)) return false;
  Skip(&r, sizeof kRegionPatchTag);
  h->maps = r;
  if (!SkipMaps(&r, &h->mapCount, &h->mostSteps) || !ReadVarint(&r, &h->oldSize) || !ReadVarint(&r, &h->newSize) ||
      !ReadVarint(&r, &h->count))
    return false;
  // Each region takes two bytes at least.
  if (h->count > ReaderRemaining(&r) / 2) return false;
  *patch = r;
  return true;
}

uint32_t RegionBytesBehindOld(const ByteReader &patch) {
  ByteReader r = patch;
  RegionPatchHeader h;
  RegionTotals totals;
  return ReadRegionPatchHeader(&r, &h) && SumRegions(&r, h, &totals, nullptr) == 0 ? totals.coded : 0;
}

int ApplyRegionPatch(GrowBuffer *old, ByteReader *patch, GrowBuffer *out) {
  const uint32_t oldLength = old->size;
  RegionPatchHeader h;
  if (!ReadRegionPatchHeader(patch, &h)) return kResultPayloadUndecodable;
  if (h.oldSize != oldLength) return kResultPayloadFormat;
  if (h.newSize > kMaxBlockSize) return kResultOutOfMemory;
  uint32_t *lengths = static_cast<uint32_t *>(malloc(size_t(h.count) * sizeof(uint32_t) + 1));
  if (!lengths) return kResultOutOfMemory;
  int result = ApplyRegions(old, patch, h, lengths, out);
  free(lengths);
  return result;
}
