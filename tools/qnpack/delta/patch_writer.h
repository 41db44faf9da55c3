// Writes "GBSDIF42" patches: control steps go into the six sub-streams the
// installer's applier reads, the difference bytes as zero runs plus the
// non-zero bytes.
#pragma once
#include <stdint.h>

#include <vector>

#include "io/varint.h"
#include "payload/delta/delta_patch.h"

struct PatchWriter {
  std::vector<uint8_t> streams[kDeltaStreamCount];
  uint32_t zeroRun;  // zero difference bytes since the last non-zero one
};

void PatchWriterInit(PatchWriter *w);
// One control step: copy bytes of new made from the old bytes at oldAt plus
// a difference, then extraCount literal bytes, then move the old position by
// seek.
void PatchWriteStep(PatchWriter *w, const uint8_t *oldAt, const uint8_t *newAt, uint32_t copy,
                    const uint8_t *extra, uint32_t extraCount, int32_t seek);
// A step in two parts, for a writer that learns the seek only later: the
// seeks go into their own sub-stream in step order, so each may follow its
// step's copy and literal bytes at any time before the next step's seek.
void PatchWriteCopyAndExtra(PatchWriter *w, const uint8_t *oldAt, const uint8_t *newAt, uint32_t copy,
                            const uint8_t *extra, uint32_t extraCount);
void PatchWriteSeek(PatchWriter *w, int32_t seek);
// Appends the steps of part (written from its own PatchWriterInit) behind
// those of w, as if they had been written to w; part is emptied. A zero run
// that goes on from w's last difference into part's is counted once.
void PatchWriterAppend(PatchWriter *w, PatchWriter *part);
// Appends the header and the stream set to *out. The old checksum is read and
// not used by the applier; the first four bytes of the old bytes' digest go
// there.
void PatchWriterFinish(PatchWriter *w, const uint8_t *oldBytes, uint32_t oldSize, uint32_t newSize,
                       std::vector<uint8_t> *out);
