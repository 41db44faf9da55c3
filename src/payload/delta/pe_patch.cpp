/*
 * Applies a delta patch, handling the "QNPEREF1" form before the plain one. A first pass reads
 * every map on a copy of the reader and checks the inner patch's header against the old length.
 * Only then is one steps buffer, sized for the largest map, allocated. A second pass rereads the
 * maps, finds each mapped image and rewrites it in place before ApplyDeltaPatch runs from where
 * the maps end.
 */
#include "payload/delta/pe_patch.h"

#include <stdlib.h>
#include <string.h>

#include "common/result_codes.h"
#include "payload/delta/delta_patch.h"
#include "payload/delta/pe_predict.h"

namespace {

struct MapHeader {
  uint32_t skipped;
  uint64_t newImageBase;
  uint32_t stepCount;
};

bool ReadMapHeader(ByteReader *r, MapHeader *h) {
  uint32_t low, high;
  if (!ReadVarint(r, &h->skipped) || !ReadVarint(r, &low) || !ReadVarint(r, &high) ||
      !ReadVarint(r, &h->stepCount))
    return false;
  // The base is rebuilt from its halves: high 1 and low 0x400000 give 0x100400000.
  h->newImageBase = uint64_t(high) << 32 | low;
  // Each step takes two bytes at least.
  return h->stepCount > 0 && h->stepCount <= ReaderRemaining(r) / 2;
}

// Reads count steps into steps (null: only checks them).
bool ReadSteps(ByteReader *r, uint32_t count, PeMapStep *steps) {
  // The first step's varint is its RVA and later ones are rises: 0x1000, 0x200, 0x10 give starts
  // 0x1000, 0x1200, 0x1210.
  uint32_t start = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t rise;
    int32_t delta;
    if (!ReadVarint(r, &rise) || !ReadSignedVarint(r, &delta)) return false;
    // A zero rise would break the strictly rising starts that MapDelta searches, and a rise past
    // UINT32_MAX - start would wrap.
    if (i > 0 && (rise == 0 || rise > UINT32_MAX - start)) return false;
    start += rise;
    if (steps) steps[i] = {start, delta};
  }
  return true;
}

// Predicts each mapped image; false when an image named is not there.
bool PredictMappedImages(uint8_t *old, uint32_t oldLength, ByteReader *r, uint32_t maps, PeMapStep *steps) {
  uint32_t searchFrom = 0;
  for (uint32_t m = 0; m < maps; m++) {
    MapHeader h;
    // Results are not checked because SkipPredictionMaps has already read these same bytes.
    ReadMapHeader(r, &h);
    ReadSteps(r, h.stepCount, steps);
    PeImage image;
    // With skipped 0 the first image found is taken; with 2, two are passed and the third is
    // taken. searchFrom moves behind each image, so the next map counts on from there.
    for (uint32_t skip = 0;; skip++) {
      if (!FindNextImage(old, oldLength, searchFrom, &image)) return false;
      searchFrom = image.start + image.extent;
      if (skip == h.skipped) break;
    }
    PeAddressMap map = {h.newImageBase, steps, h.stepCount};
    PredictImage(old, image, map);
  }
  return true;
}

}  // namespace

bool IsPredictingPatch(const ByteReader &patch) {
  return ReaderRemaining(&patch) >= sizeof kPePatchTag && memcmp(patch.cursor, kPePatchTag, sizeof kPePatchTag) == 0;
}

bool SkipPredictionMaps(ByteReader *patch, uint32_t *maps, uint32_t *mostSteps) {
  // Works on a copy, so *patch moves only when every map reads.
  ByteReader r = *patch;
  *mostSteps = 0;
  if (!IsPredictingPatch(r) || !Skip(&r, sizeof kPePatchTag) || !ReadVarint(&r, maps)) return false;
  for (uint32_t m = 0; m < *maps; m++) {
    MapHeader h;
    if (!ReadMapHeader(&r, &h) || !ReadSteps(&r, h.stepCount, nullptr)) return false;
    if (h.stepCount > *mostSteps) *mostSteps = h.stepCount;
  }
  *patch = r;
  return true;
}

int ApplyPatchOfAnyKind(uint8_t *old, uint32_t oldLength, ByteReader *patch, GrowBuffer *out) {
  if (!IsPredictingPatch(*patch)) return ApplyDeltaPatch(old, oldLength, patch, out);
  ByteReader maps = *patch;
  uint32_t mapCount, mostSteps;
  if (!SkipPredictionMaps(&maps, &mapCount, &mostSteps)) return kResultPayloadUndecodable;
  // The inner patch's header is judged before the old bytes are touched.
  ByteReader inner = maps;
  DeltaPatchHeader h;
  if (!ReadDeltaPatchHeader(&inner, &h)) return kResultPayloadUndecodable;
  // The patch reads but does not fit these old bytes, hence a format result rather than
  // undecodable.
  if (memcmp(h.tag, kDeltaPatchTag, sizeof h.tag) != 0 || h.oldSize != oldLength) return kResultPayloadFormat;

  // The extra byte keeps the request nonzero when there are no maps and mostSteps is 0.
  PeMapStep *steps = static_cast<PeMapStep *>(malloc(size_t(mostSteps) * sizeof(PeMapStep) + 1));
  if (!steps) return kResultOutOfMemory;
  // Rewinds to the map count for the second pass.
  maps = *patch;
  Skip(&maps, sizeof kPePatchTag);
  ReadVarint(&maps, &mapCount);
  bool predicted = PredictMappedImages(old, oldLength, &maps, mapCount, steps);
  free(steps);
  if (!predicted) return kResultPayloadFormat;
  return ApplyDeltaPatch(old, oldLength, &maps, out);
}
