// DecodePayloadBody: verifies the body's digest and decodes its LZMA stream
// (one call, into a buffer of the final size), then undoes the x86 filter.
#pragma once
#include <stdint.h>

#include "payload/format/grow_buffer.h"

// Result codes: 0, 1 (truncated), 2 (digest), 3 (LZMA), 4 (filter), 11 (memory).
int DecodePayloadBody(const uint8_t *body, uint32_t length, GrowBuffer *out);
