// Delta patch "QNRGMIX1": the new bytes cut into regions (a file each, as
// qnpack writes it), each made the way that came out smaller for it: by
// aligning it with the old bytes, or by LZMA with the old bytes as
// dictionary. The coded regions are one LZMA stream, decoded as if it went
// on behind the old bytes as a "QNLZDIC1" stream does; the aligned ones are
// one "GBSDIF42" patch.
//
//   "QNRGMIX1"
//   the prediction maps, as "QNPEREF1" holds them behind its tag
//     (pe_patch.h); the old bytes are predicted through them first
//   varint  old size; varint  new size
//   varint  region count
//   per region, in the order of the new bytes:
//     varint  kind: 0 aligned, 1 coded; varint  length (new bytes)
//   varint  length of the alignment patch
//   the alignment patch: "GBSDIF42" from the predicted old bytes to the
//     aligned regions' bytes, back to back
//   the coded regions' bytes back to back as one LZMA stream behind the
//     predicted old bytes: 5 property bytes, then the stream (as in
//     dict_patch.h)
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
// The coded regions' bytes, which the patch decodes behind the old bytes
// in their block; 0 when the header or the region list does not read.
uint32_t RegionBytesBehindOld(const ByteReader &patch);
// Applies a "QNRGMIX1" patch to the old bytes in *old (its size the old
// length; its bytes the applier's to change: they are predicted in place,
// and the coded regions are decoded behind them, for which the block is
// grown when it has no room). The new bytes are written to *out.
// Returns: 0 (a defect met while applying leaves the new bytes wrong, for
// the caller's digest check); kResultPayloadUndecodable when the header,
// the region list or the stream's properties do not read;
// kResultPayloadFormat for another old length, regions that do not add up
// to the new size, an unknown kind, an alignment patch whose header does
// not fit, or a map that does not fit; kResultOutOfMemory, also for a new
// size, or old and coded bytes together, past the block limit (nothing is
// reserved then).
int ApplyRegionPatch(GrowBuffer *old, ByteReader *patch, GrowBuffer *out);
