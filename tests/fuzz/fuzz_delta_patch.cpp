// ApplyDeltaPatch on arbitrary patches. The old bytes are made here to the
// size the patch states (a small one), so that the fuzzer reaches the
// stream set and the control steps instead of the size check.
#include <stdint.h>
#include <stdlib.h>

#include "common/result_codes.h"
#include "payload/delta/delta_patch.h"

// Small old data and stated output keep one run quick: a step copies at most
// the old data, and there are at most as many steps as input bytes.
static const uint32_t kMaxOldSize = 4096;
static const uint32_t kMaxNewSize = 16u << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 16)) return 0;
  ByteReader r;
  ReaderInit(&r, data, static_cast<uint32_t>(size));
  DeltaPatchHeader h;
  uint32_t oldSize = 0;
  if (ReadDeltaPatchHeader(&r, &h)) {
    if (h.oldSize > kMaxOldSize || h.newSize > kMaxNewSize) return 0;
    oldSize = h.oldSize;
  }
  uint8_t *old = static_cast<uint8_t *>(malloc(oldSize + 1));
  for (uint32_t i = 0; i < oldSize; i++) old[i] = static_cast<uint8_t>(i * 151 + 3);

  ReaderInit(&r, data, static_cast<uint32_t>(size));
  GrowBuffer out;
  GrowInit(&out);
  int result = ApplyDeltaPatch(old, oldSize, &r, &out);
  if (result != 0 && result != kResultPayloadUndecodable && result != kResultPayloadFormat) abort();
  if (result != 0 && out.size != 0) abort();
  GrowRelease(&out);
  free(old);
  return 0;
}
