// Digest160: the 20-byte digest of payloads, archives and installed files
// (the SHA-1 construction; the initial chaining words are kept masked).
#pragma once
#include <stddef.h>
#include <stdint.h>

const size_t kDigestSize = 20;

struct Digest160State {
  uint32_t h[5];
  uint64_t length;      // bytes hashed so far
  uint8_t block[64];
  uint32_t blockUsed;
};

void Digest160Init(Digest160State *s);
void Digest160Update(Digest160State *s, const void *data, size_t n);
void Digest160Final(Digest160State *s, uint8_t out[kDigestSize]);
void Digest160(const void *data, size_t n, uint8_t out[kDigestSize]);

// Which compression path runs: the x86 SHA extensions when the processor has
// them, the portable one otherwise. Tests force either.
enum Digest160Path { kDigestPathAuto, kDigestPathPortable, kDigestPathShaExtensions };
void Digest160ForcePath(Digest160Path path);
bool Digest160HasShaExtensions();
