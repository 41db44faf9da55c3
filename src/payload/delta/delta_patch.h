// Delta patch "GBSDIF42": copy runs from the old bytes with a byte-wise added
// difference, interleaved with literal runs, over six sub-streams.
#pragma once
#include <stdint.h>

#include "payload/format/byte_reader.h"
#include "payload/format/grow_buffer.h"

const uint8_t kDeltaPatchTag[8] = {'G', 'B', 'S', 'D', 'I', 'F', '4', '2'};
const uint32_t kStreamSetVersion = 20090218;
const uint32_t kStreamSetMaxCount = 10;

enum DeltaStream {
  kStreamCopyCounts = 0,
  kStreamExtraCounts = 1,
  kStreamSeeks = 2,
  kStreamZeroRuns = 3,
  kStreamDiffBytes = 4,
  kStreamExtraBytes = 5,
  kDeltaStreamCount = 6
};

struct DeltaPatchHeader {
  uint8_t tag[8];
  uint32_t oldSize;
  uint32_t oldChecksum;  // read and not used
  uint32_t newSize;
};

struct StreamSet {
  uint32_t count;
  ByteReader slots[kStreamSetMaxCount];
};

bool ReadDeltaPatchHeader(ByteReader *r, DeltaPatchHeader *out);
bool StreamSetInit(StreamSet *set, const uint8_t *bytes, uint32_t length);
// Returns:
//   kResultSuccess - also when applying stopped early (the caller's digest
//     check finds that)
//   kResultPayloadUndecodable - the header is unreadable
//   kResultPayloadFormat - a wrong tag, or the old length differs
//   kResultOutOfMemory - the new size is past the block limit (nothing is
//     reserved)
int ApplyDeltaPatch(const uint8_t *old, uint32_t oldLength, ByteReader *patch, GrowBuffer *out);
