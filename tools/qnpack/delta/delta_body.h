// The payload body of a delta archive. Such an archive is mostly the
// patch's sub-streams: counts and difference bytes that owe little to the
// byte before them, and literal bytes that may be code. Which filter and
// which literal context suit it differs from patch to patch, so the
// candidates are tried on a sample and the best compresses the whole.
#pragma once
#include <stdint.h>

#include <vector>

#include "io/lzma_encode.h"
#include "io/payload_body.h"

// Builds the body of archive (not empty) with the candidate whose sample
// body is the smallest; an archive no larger than the sample is compressed
// whole with every candidate and the smallest body kept. The candidates run
// on up to threads threads; the body is the same for any number. The
// archive is compressed in place and reads as before on return. Returns a
// LzmaEncodeResult.
int BuildDeltaBody(std::vector<uint8_t> *archive, const LzmaSettings &settings, unsigned threads,
                   const LzmaProgress *progress, std::vector<uint8_t> *body);
