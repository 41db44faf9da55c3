/*
 * Checks that the file is under 2 GiB, finds the payload with FindPayloadTrailer, then splits the
 * payload header from the body. It fills a PayloadView with the offsets, the header length and the
 * 16-bit flags, taken little-endian from header bytes 2 and 3.
 */
#include "pack/payload_view.h"

#include <string.h>

#include "payload/format/payload_format.h"

bool LocatePayloadIn(const uint8_t *bytes, uint64_t size, PayloadView *v, std::string *error) {
  if (size >= 0x80000000u) {
    *error = "file of 2 GiB or more: the installer cannot map it";
    return false;
  }
  uint32_t n = static_cast<uint32_t>(size);
  if (!FindPayloadTrailer(bytes, n, &v->payloadStart, &v->payloadLength)) {
    *error = "no payload trailer found";
    return false;
  }
  v->trailerOffset = v->payloadStart + v->payloadLength;
  v->bytesAfterTrailer = n - v->trailerOffset - kTrailerSize;
  uint8_t header[4] = {0, 0, 0, 0};
  SplitPayloadHeader(bytes + v->payloadStart, v->payloadLength, header, &v->body, &v->bodyLength);
  v->headerLength = static_cast<uint16_t>(v->body - (bytes + v->payloadStart));
  v->flags = static_cast<uint16_t>(header[2] | (header[3] << 8));
  return true;
}
