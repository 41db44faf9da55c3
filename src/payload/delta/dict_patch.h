// Delta patch "QNLZDIC1": the new bytes as one LZMA stream decoded as if it
// went on behind the old bytes, so that its matches reach back into them.
// The applier decodes into one block that holds the old bytes first.
//
//   "QNLZDIC1"
//   the prediction maps, as "QNPEREF1" holds them behind its tag
//     (pe_patch.h): a count, then the maps; the old bytes are predicted
//     through them before the stream is decoded
//   varint  old size; varint  new size
//   5 bytes the LZMA properties: lc/lp/pb, then the dictionary size (LE)
//   the LZMA stream, with or without an end marker
#pragma once
#include <stdint.h>

#include "payload/format/byte_reader.h"
#include "payload/format/grow_buffer.h"

const uint8_t kDictPatchTag[8] = {'Q', 'N', 'L', 'Z', 'D', 'I', 'C', '1'};

struct DictPatchHeader {
  ByteReader maps;  // from the map count on
  uint32_t mapCount, mostSteps;
  uint32_t oldSize, newSize;
};

// True when the patch starts with the "QNLZDIC1" tag.
bool IsDictionaryPatch(const ByteReader &patch);
// Reads the tag, the maps (checking each) and the sizes, and leaves *patch
// at the LZMA properties; false when any is unreadable or the tag differs.
bool ReadDictionaryPatchHeader(ByteReader *patch, DictPatchHeader *h);
// Decodes newSize bytes of the LZMA stream in *stream (its properties
// first) behind the old bytes in *block, whose size is the old length; the
// block is grown to hold them. The block's size grows by the bytes
// decoded: newSize, or fewer when the stream is damaged or ends early (the
// caller's digest check finds that), which is still 0.
// Returns: 0; kResultPayloadUndecodable when the properties are missing or
// not LZMA's; kResultOutOfMemory.
int DecodeBehindOld(GrowBuffer *block, uint32_t newSize, ByteReader *stream);
