// Payload bodies as the installer decodes them: digest of the rest, decoded
// size, filter, LZMA properties and the raw LZMA stream, or the bytes stored
// as they are when compressing would not make them smaller.
#pragma once
#include <stdint.h>

#include <vector>

#include "io/lzma_encode.h"

// Builds the body of decoded (which must be below 4 GiB), from a copy of it.
// With filter 1 the x86 filter runs over the bytes before compression; when
// compressing would not make the body smaller, the bytes are stored as they
// are (decoded size 0, filter 0). Returns a LzmaEncodeResult.
int BuildPayloadBody(const std::vector<uint8_t> &decoded, uint32_t filter, const LzmaSettings &settings,
                     const LzmaProgress *progress, std::vector<uint8_t> *body);

// The same body without a copy of decoded: the filter runs over decoded
// itself and is undone before the return, so decoded reads as before.
int BuildPayloadBodyInPlace(std::vector<uint8_t> *decoded, uint32_t filter, const LzmaSettings &settings,
                            const LzmaProgress *progress, std::vector<uint8_t> *body);
