// The delta generator: a "GBSDIF42" patch that turns old bytes into new
// bytes, found with a suffix array over the old bytes.
#pragma once
#include <stdint.h>

#include <vector>

struct DiffProgress {
  void (*report)(void *context, uint64_t done, uint64_t total);
  void *context;
};

enum DeltaDiffResult { kDiffOk = 0, kDiffTooLarge = 1, kDiffMemory = 2 };

struct DiffSettings {
  unsigned threads;     // chunks scanned at the same time
  uint32_t chunkBytes;  // the new bytes are scanned in chunks of this size
};

// One thread, 16 MiB chunks.
DiffSettings DefaultDiffSettings();

// A step's copy: length bytes of new at newStart made from the old bytes at
// oldStart plus a difference.
struct CopyRun {
  uint32_t newStart, oldStart, length;
};

// Appends the whole patch (header and stream set) to *patch. Both inputs
// must be below 2 GiB. progress may be null. The patch depends on the chunk
// size and not on the number of threads. runs, when not null, receives the
// steps' copies in the order of the new bytes.
int MakeDeltaPatch(const uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                   const DiffSettings &settings, const DiffProgress *progress, std::vector<uint8_t> *patch,
                   std::vector<CopyRun> *runs = nullptr);
