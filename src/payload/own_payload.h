// The payload body found behind the own image at start (LocatePayload),
// held once for the process: the preparation of the run fills it before any
// run starts, and every extraction and the web install read it. Without a
// payload the body is null and the length 0.
#pragma once
#include <stdint.h>

struct OwnPayload {
  const uint8_t *body;  // points into the own image's view, open to process end
  uint32_t length;
};
extern OwnPayload ProcessPayload;
