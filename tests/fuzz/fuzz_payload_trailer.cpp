// Trailer search and header split over arbitrary installer files: whatever
// is found must lie inside the file, the body inside the payload.
#include <stdint.h>
#include <stdlib.h>

#include "payload/format/payload_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  uint32_t start, length;
  if (!FindPayloadTrailer(data, static_cast<uint32_t>(size), &start, &length)) return 0;
  if (static_cast<uint64_t>(start) + length + kTrailerSize > size) abort();
  uint8_t header[4] = {0, 0, 0, 0};
  const uint8_t *body;
  uint32_t bodyLength;
  SplitPayloadHeader(data + start, length, header, &body, &bodyLength);
  if (body < data + start || body + bodyLength != data + start + length) abort();
  return 0;
}
