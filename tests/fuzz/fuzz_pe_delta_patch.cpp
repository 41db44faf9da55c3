// ApplyPatchOfAnyKind on arbitrary old bytes and patches: the input is a
// two-byte old length, the old bytes, then the patch. The old bytes lie in
// a buffer of exactly their size, and the applier rewrites them in place,
// so a read or write outside them shows.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/result_codes.h"
#include "payload/delta/delta_patch.h"
#include "payload/delta/pe_patch.h"

static const uint32_t kMaxNewSize = 16u << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  uint32_t oldSize = data[0] | static_cast<uint32_t>(data[1]) << 8;
  if (oldSize > size - 2) return 0;
  ByteReader patch;
  ReaderInit(&patch, data + 2 + oldSize, static_cast<uint32_t>(size - 2 - oldSize));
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
  int result = ApplyPatchOfAnyKind(old, oldSize, &patch, &out);
  if (result != 0 && result != kResultPayloadUndecodable && result != kResultPayloadFormat) abort();
  if (result != 0 && out.size != 0) abort();
  GrowRelease(&out);
  free(old);
  return 0;
}
