#include "payload/delta/region_patch.h"

#include <stdlib.h>
#include <string.h>

#include "common/result_codes.h"
#include "payload/delta/delta_patch.h"
#include "payload/delta/dict_patch.h"
#include "payload/delta/pe_patch.h"
#include "payload/format/block_alloc.h"

namespace {

struct Region {
  uint32_t kind, length;
  uint32_t dictStart, dictLength;
  uint32_t streamLength;  // a coded region's properties and stream
};

// Reads the region list into regions, then the alignment patch into
// *alignment, and leaves *r at the first stream; *aligned receives the
// aligned regions' bytes.
int ReadRegions(ByteReader *r, const RegionPatchHeader &h, Region *regions, uint32_t *aligned, ByteReader *alignment) {
  uint64_t total = 0, alignedTotal = 0, streams = 0;
  for (uint32_t i = 0; i < h.count; i++) {
    Region &g = regions[i];
    g.dictStart = g.dictLength = g.streamLength = 0;
    if (!ReadVarint(r, &g.kind) || !ReadVarint(r, &g.length)) return kResultPayloadUndecodable;
    if (g.kind == kRegionCoded && (!ReadVarint(r, &g.dictStart) || !ReadVarint(r, &g.dictLength) ||
                                   !ReadVarint(r, &g.streamLength)))
      return kResultPayloadUndecodable;
    if (g.kind > kRegionCoded) return kResultPayloadFormat;
    if (g.dictStart > h.oldSize || g.dictLength > h.oldSize - g.dictStart) return kResultPayloadFormat;
    // A coded region's window holds its dictionary and its bytes.
    if (uint64_t(g.dictLength) + g.length > kMaxBlockSize) return kResultOutOfMemory;
    total += g.length;
    streams += g.streamLength;
    if (g.kind == kRegionAligned) alignedTotal += g.length;
  }
  if (total != h.newSize) return kResultPayloadFormat;
  uint32_t alignmentLength;
  if (!ReadVarint(r, &alignmentLength) || !TakeRange(r, alignmentLength, alignment) ||
      streams != ReaderRemaining(r))
    return kResultPayloadUndecodable;
  *aligned = static_cast<uint32_t>(alignedTotal);
  return 0;
}

// The alignment patch's header, judged before the old bytes are touched.
bool AlignmentFits(ByteReader alignment, uint32_t oldLength, uint32_t aligned) {
  DeltaPatchHeader d;
  return ReadDeltaPatchHeader(&alignment, &d) && memcmp(d.tag, kDeltaPatchTag, sizeof d.tag) == 0 &&
         d.oldSize == oldLength && d.newSize == aligned;
}

// The aligned regions' bytes lie back to back at the start of out: each is
// moved to its place, the last first, so that none is written over before
// it has moved (a region's place is never before where it lies).
void SpreadAligned(const Region *regions, uint32_t count, uint32_t newSize, uint32_t aligned, uint8_t *out) {
  uint32_t place = newSize, at = aligned;
  for (uint32_t i = count; i-- > 0;) {
    place -= regions[i].length;
    if (regions[i].kind != kRegionAligned) continue;
    at -= regions[i].length;
    memmove(out + place, out + at, regions[i].length);
  }
}

// Decodes each coded region behind a copy of its dictionary into its
// place. A stream that ends short leaves the rest of its place zero.
int DecodeCodedRegions(const uint8_t *old, const Region *regions, uint32_t count, ByteReader streams,
                       uint8_t *out) {
  GrowBuffer window;
  GrowInit(&window);
  int result = 0;
  uint32_t place = 0;
  for (uint32_t i = 0; result == 0 && i < count; place += regions[i].length, i++) {
    const Region &g = regions[i];
    if (g.kind != kRegionCoded) continue;
    window.size = 0;
    if (!GrowReserve(&window, g.dictLength + g.length) || !GrowAppend(&window, old + g.dictStart, g.dictLength)) {
      result = kResultOutOfMemory;
      break;
    }
    ByteReader stream;
    TakeRange(&streams, g.streamLength, &stream);
    memset(out + place, 0, g.length);
    result = DecodeBehindOld(&window, g.length, &stream);
    if (result == 0) memcpy(out + place, window.data + g.dictLength, window.size - g.dictLength);
  }
  GrowRelease(&window);
  return result;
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

int ApplyRegionPatch(uint8_t *old, uint32_t oldLength, ByteReader *patch, GrowBuffer *out) {
  RegionPatchHeader h;
  if (!ReadRegionPatchHeader(patch, &h)) return kResultPayloadUndecodable;
  if (h.oldSize != oldLength) return kResultPayloadFormat;
  if (h.newSize > kMaxBlockSize) return kResultOutOfMemory;
  Region *regions = static_cast<Region *>(malloc(size_t(h.count) * sizeof(Region) + 1));
  if (!regions) return kResultOutOfMemory;
  uint32_t aligned = 0;
  ByteReader alignment;
  int result = ReadRegions(patch, h, regions, &aligned, &alignment);
  if (result == 0 && !AlignmentFits(alignment, oldLength, aligned)) result = kResultPayloadFormat;
  if (result == 0) result = PredictThroughMaps(old, oldLength, h.maps, h.mapCount, h.mostSteps);
  if (result == 0 && h.newSize > 0 && !GrowReserve(out, h.newSize)) result = kResultOutOfMemory;
  if (result == 0) {
    ApplyDeltaPatch(old, oldLength, &alignment, out);
    // A damaged alignment patch that made other than the aligned bytes
    // leaves the output as it is, for the digest check.
    if (h.newSize > 0 && out->size == aligned && GrowExtendTo(out, h.newSize)) {
      SpreadAligned(regions, h.count, h.newSize, aligned, out->data);
      result = DecodeCodedRegions(old, regions, h.count, *patch, out->data);
    }
  }
  patch->cursor = patch->end;
  free(regions);
  return result;
}
