// Delta patch "QNRGMIX1": the new bytes cut into regions (a file each, as
// qnpack writes it), each made the way that came out smaller for it: by
// aligning it with the old bytes, or by LZMA with a stretch of the old
// bytes as dictionary (the old version of the same file).
//
//   "QNRGMIX1"
//   the prediction maps, as "QNPEREF1" holds them behind its tag
//     (pe_patch.h); the old bytes are predicted through them first
//   varint  old size; varint  new size
//   varint  region count
//   per region, in the order of the new bytes:
//     varint  kind: 0 aligned, 1 coded with a dictionary
//     varint  length (new bytes)
//     kind 1: varint dictionary start, varint dictionary length (a stretch
//             of the predicted old bytes); varint stream length
//   varint  length of the alignment patch
//   the alignment patch: "GBSDIF42" from the predicted old bytes to the
//     aligned regions' bytes, back to back
//   the coded regions' streams back to back, each as "QNLZDIC1" holds its
//     one (dict_patch.h: 5 property bytes, then the LZMA stream), decoded
//     as if it went on behind its dictionary
#pragma once
#include <stdint.h>

#include "payload/format/byte_reader.h"
#include "payload/format/grow_buffer.h"

const uint8_t kRegionPatchTag[8] = {'Q', 'N', 'R', 'G', 'M', 'I', 'X', '1'};

enum RegionKind { kRegionAligned = 0, kRegionCoded = 1 };

struct RegionPatchHeader {
  ByteReader maps;  // from the map count on
  uint32_t mapCount, mostSteps;
  uint32_t oldSize, newSize, count;
};

// True when the patch starts with the "QNRGMIX1" tag.
bool IsRegionPatch(const ByteReader &patch);
// Reads the tag, the maps (checking each), the sizes and the region count,
// and leaves *patch at the first region; false when any is unreadable, the
// tag differs or the count cannot fit in the bytes left.
bool ReadRegionPatchHeader(ByteReader *patch, RegionPatchHeader *h);
// Applies a "QNRGMIX1" patch to the old bytes, which are the applier's to
// change (they are predicted in place); the new bytes are written to *out.
// Besides the old and the new bytes it holds the largest coded region's
// dictionary and bytes once more, and 16 bytes per region.
// Returns: 0 (a defect met while applying leaves the new bytes wrong, for
// the caller's digest check); kResultPayloadUndecodable when the header,
// the region list or a stream's properties do not read;
// kResultPayloadFormat for another old length, regions that do not add up
// to the new size, a dictionary outside the old bytes, an unknown kind, an
// alignment patch whose header does not fit, or a map that does not fit;
// kResultOutOfMemory, also for a new size past the block limit (nothing is
// reserved then).
int ApplyRegionPatch(uint8_t *old, uint32_t oldLength, ByteReader *patch, GrowBuffer *out);
