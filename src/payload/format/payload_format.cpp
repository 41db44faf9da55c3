/*
 * Finds the payload by scanning backwards for the 16-byte trailer, a 12-byte marker followed by a
 * little-endian length. It then splits the payload's own length-prefixed header from its body.
 */
#include "payload/format/payload_format.h"

#include <string.h>

#include "payload/format/byte_reader.h"

void BuildTrailerMarker(uint8_t marker[kMarkerSize]) {
  memcpy(marker, kMaskedTrailerMarker, kMarkerSize);
  marker[0] = kMarkerFirstByte;
}

bool FindPayloadTrailer(const uint8_t *bytes, uint32_t size, uint32_t *payloadStart, uint32_t *payloadLength) {
  if (size <= kTrailerSize) return false;
  uint8_t marker[kMarkerSize];
  BuildTrailerMarker(marker);
  const uint32_t w0 = LoadLe32(marker), w1 = LoadLe32(marker + 4), w2 = LoadLe32(marker + 8);
  // Offset 0 is never examined: a payload needs an image in front of it.
  for (uint32_t p = size - kTrailerSize; p >= 1; p--) {
    const uint8_t *t = bytes + p;
    // A cheap first-byte test runs before the three word compares.
    if (t[0] != kMarkerFirstByte) continue;
    if (LoadLe32(t) != w0 || LoadLe32(t + 4) != w1 || LoadLe32(t + 8) != w2) continue;
    uint32_t n = LoadLe32(t + kMarkerSize);
    // The payload sits right before its trailer: a trailer at 1000 with length 600 gives payload
    // bytes 400 to 999. A length reaching past offset 0 is skipped and the search goes on
    // backwards.
    if (n <= p) {
      *payloadStart = p - n;
      *payloadLength = n;
      return true;
    }
  }
  return false;
}

void SplitPayloadHeader(const uint8_t *payload, uint32_t length, uint8_t header[4], const uint8_t **body,
                        uint32_t *bodyLength) {
  if (length > 1) {
    // The first two bytes give the header length L, little-endian, counted from the payload's
    // start. With L = 6 and length 100, header receives 4 bytes and the body is the last 94.
    uint32_t l = payload[0] | (static_cast<uint32_t>(payload[1]) << 8);
    if (length >= l) {
      memcpy(header, payload, l < 4 ? l : 4);
      *body = payload + l;
      *bodyLength = length - l;
      return;
    }
  }
  *body = payload;
  *bodyLength = length;
}
