// Delta patch "QNPEREF1": address maps for some executable images of the old
// bytes, then a "GBSDIF42" patch from the old bytes as predicted through
// those maps (see pe_predict.h) to the new bytes.
//
//   "QNPEREF1"
//   varint  mapped image count
//   per mapped image, in rising image order:
//     varint  images skipped since the previous mapped one (images are
//             numbered as FindNextImage finds them from the sequence's start,
//             each search going on behind the image before)
//     varint  new image base, low 32 bits; varint  high 32 bits
//     varint  step count (at least 1)
//     per step: varint start (the first: the RVA; then the rise from the
//             step before, at least 1), signed varint delta
//   the "GBSDIF42" patch
#pragma once
#include <stdint.h>

#include "payload/format/byte_reader.h"
#include "payload/format/grow_buffer.h"

const uint8_t kPePatchTag[8] = {'Q', 'N', 'P', 'E', 'R', 'E', 'F', '1'};

// True when the patch starts with the "QNPEREF1" tag.
bool IsPredictingPatch(const ByteReader &patch);
// Reads the tag and the maps of a "QNPEREF1" patch, checking each, and
// leaves *patch at the inner patch: the number of maps and the most steps
// of one.
bool SkipPredictionMaps(ByteReader *patch, uint32_t *maps, uint32_t *mostSteps);
// Applies a patch of either kind. The old bytes are the applier's to change:
// a "QNPEREF1" patch predicts them in place before its inner patch turns
// them into the new bytes.
// Returns: those of ApplyDeltaPatch; also kResultPayloadUndecodable for maps
// that do not read, kResultPayloadFormat for a map that does not fit the
// old bytes, kResultOutOfMemory when the steps find no memory.
int ApplyPatchOfAnyKind(uint8_t *old, uint32_t oldLength, ByteReader *patch, GrowBuffer *out);
