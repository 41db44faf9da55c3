// LZMA compression of a whole buffer into the raw stream a payload body
// carries, and the x86 branch filter that may run over the bytes first.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

struct LzmaSettings {
  uint32_t dictionaryBytes;  // the encoder lowers it to the input size
  int level;
  int fastBytes;    // 5 to 273
  int matchCycles;  // how deep the match finder searches; 0: the level's own (16 + fastBytes / 2)
  int numThreads;  // 2 runs the match finder on threads of its own
  int lc, lp, pb;  // literal context bits, literal and match position bits
};

// lc 3, lp 0, pb 2, 32 MiB dictionary, level 9, 273 fast bytes, match
// cycles 1024, two match-finder threads.
LzmaSettings DefaultLzmaSettings();

// Called now and then with the input bytes consumed so far.
struct LzmaProgress {
  void (*report)(void *context, uint64_t done, uint64_t total);
  void *context;
};

enum LzmaEncodeResult { kLzmaEncodeOk = 0, kLzmaEncodeMemory = 1, kLzmaEncodeFailed = 2 };

// Compresses size bytes (at least one) into *stream without an end marker;
// props receives the 5 property bytes. progress may be null.
int LzmaCompress(const uint8_t *data, size_t size, const LzmaSettings &settings,
                 const LzmaProgress *progress, uint8_t props[5], std::vector<uint8_t> *stream);

// The x86 branch-call-jump filter in encoding direction over the whole
// buffer, from position 0 with the initial state; the installer undoes it.
void X86FilterEncode(uint8_t *data, size_t size);
