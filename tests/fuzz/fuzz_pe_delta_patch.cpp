// The appliers of every patch kind on arbitrary old bytes and patches: the
// input is a two-byte old length, the old bytes, then the patch. The old
// bytes lie in a buffer of exactly their size (for the dictionary kind: a
// block reserved for exactly them and the new bytes), and the applier
// rewrites them in place, so a read or write outside them shows. The
// region kind decodes its coded regions into the same kind of block and
// writes its new bytes into a block of their own.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/result_codes.h"
#include "payload/delta/delta_patch.h"
#include "payload/delta/dict_patch.h"
#include "payload/delta/patch_kinds.h"
#include "payload/delta/pe_patch.h"
#include "payload/delta/region_patch.h"

static const uint32_t kMaxNewSize = 16u << 20;

static bool Expected(int result) {
  return result == 0 || result == kResultPayloadUndecodable || result == kResultPayloadFormat;
}

// The dictionary kind decodes behind the old bytes in their own block.
static void ApplyInBlock(const uint8_t *oldBytes, uint32_t oldSize, ByteReader patch) {
  uint32_t behind = NewBytesBehindOld(patch);
  if (behind > kMaxNewSize) return;
  ByteReader probe = patch;
  RegionPatchHeader regions;
  bool mixed = ReadRegionPatchHeader(&probe, &regions);
  if (mixed && regions.newSize > kMaxNewSize) return;
  GrowBuffer old, out;
  GrowInit(&old);
  GrowInit(&out);
  if (oldSize + behind > 0 && !GrowReserve(&old, oldSize + behind)) abort();
  if (!GrowAppend(&old, oldBytes, oldSize)) abort();
  ByteReader made;
  int result = ApplyPatchOfAnyKind(&old, &patch, &out, &made);
  if (!Expected(result)) abort();
  if (result != 0 && ReaderRemaining(&made) != 0) abort();
  if (!mixed && ReaderRemaining(&made) > behind) abort();
  GrowRelease(&old);
  GrowRelease(&out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  uint32_t oldSize = data[0] | static_cast<uint32_t>(data[1]) << 8;
  if (oldSize > size - 2) return 0;
  ByteReader patch;
  ReaderInit(&patch, data + 2 + oldSize, static_cast<uint32_t>(size - 2 - oldSize));
  if (IsDictionaryPatch(patch) || IsRegionPatch(patch)) {
    ApplyInBlock(data + 2, oldSize, patch);
    return 0;
  }
  // A stated new size the applier would reserve is kept small.
  ByteReader inner = patch;
  uint32_t maps, mostSteps;
  if (IsPredictingPatch(inner) && !SkipPredictionMaps(&inner, &maps, &mostSteps)) inner = patch;
  DeltaPatchHeader h;
  if (ReadDeltaPatchHeader(&inner, &h) && h.newSize > kMaxNewSize) return 0;

  uint8_t *old = static_cast<uint8_t *>(malloc(oldSize ? oldSize : 1));
  memcpy(old, data + 2, oldSize);
  GrowBuffer out;
  GrowInit(&out);
  int result = ApplyAlignmentPatch(old, oldSize, &patch, &out);
  if (!Expected(result)) abort();
  if (result != 0 && out.size != 0) abort();
  GrowRelease(&out);
  free(old);
  return 0;
}
