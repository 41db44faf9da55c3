// Where an installer file's payload lies, found as the installer finds it.
#pragma once
#include <stdint.h>

#include <string>

struct PayloadView {
  uint32_t payloadStart;
  uint32_t payloadLength;
  uint32_t trailerOffset;
  uint32_t bytesAfterTrailer;  // a signature appended later, for instance
  uint16_t headerLength;
  uint16_t flags;
  const uint8_t *body;
  uint32_t bodyLength;
};

// False with *error set when the file holds no payload the installer finds.
bool LocatePayloadIn(const uint8_t *bytes, uint64_t size, PayloadView *v, std::string *error);
