/*
 * Sends a delta patch to its applier by tag and reports where the new bytes ended up. Dictionary
 * patches decode into the old block itself, so *made points behind the old bytes; the other kinds
 * write to *out, and *made covers that.
 */
#include "payload/delta/patch_kinds.h"

#include "common/result_codes.h"
#include "payload/delta/dict_patch.h"
#include "payload/delta/pe_patch.h"
#include "payload/delta/region_patch.h"
#include "payload/format/block_alloc.h"

uint32_t NewBytesBehindOld(const ByteReader &patch) {
  ByteReader r = patch;
  DictPatchHeader h;
  if (IsRegionPatch(patch)) return RegionBytesBehindOld(patch);
  return ReadDictionaryPatchHeader(&r, &h) ? h.newSize : 0;
}

static int ApplyDictionaryPatch(GrowBuffer *old, ByteReader *patch, ByteReader *made) {
  const uint32_t oldLength = old->size;
  DictPatchHeader h;
  if (!ReadDictionaryPatchHeader(patch, &h)) return kResultPayloadUndecodable;
  if (h.oldSize != oldLength) return kResultPayloadFormat;
  // The old and the new bytes share one block: both must fit in it.
  if (h.newSize > kMaxBlockSize - oldLength) return kResultOutOfMemory;
  // The old bytes are rewritten through the maps before decoding, so the stream's matches reach
  // back into their predicted form.
  int result = PredictThroughMaps(old->data, oldLength, h.maps, h.mapCount, h.mostSteps);
  if (result == 0) result = DecodeBehindOld(old, h.newSize, patch);
  // The span is taken after decoding, as growing the block may move its data; it covers only what
  // was decoded, which can be short.
  if (result == 0) ReaderInit(made, old->data + oldLength, old->size - oldLength);
  return result;
}

int ApplyPatchOfAnyKind(GrowBuffer *old, ByteReader *patch, GrowBuffer *out, ByteReader *made) {
  // *made is cleared first, so a failing patch leaves it empty.
  ReaderInit(made, nullptr, 0);
  if (IsDictionaryPatch(*patch)) return ApplyDictionaryPatch(old, patch, made);
  int result = IsRegionPatch(*patch) ? ApplyRegionPatch(old, patch, out)
                                     : ApplyAlignmentPatch(old->data, old->size, patch, out);
  if (result == 0) ReaderInit(made, out->data, out->size);
  return result;
}
