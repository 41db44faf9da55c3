// DecodePayloadBody: verifies the body's digest and decodes its LZMA stream
// (one call, into a buffer of the final size), then undoes the x86 filter.
#pragma once
#include <stdint.h>

#include "payload/format/grow_buffer.h"

// Returns:
//   kResultSuccess
//   kResultPayloadTruncated - the digest or the sizes are cut off
//   kResultPayloadDigest - the body does not match its digest
//   kResultPayloadUndecodable - the LZMA stream does not decode to its size
//   kResultPayloadFormat - an unknown filter
//   kResultOutOfMemory - the decoded size is past the block limit, or no
//     memory for it
int DecodePayloadBody(const uint8_t *body, uint32_t length, GrowBuffer *out);
