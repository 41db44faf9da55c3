// The trailer marker lives in a file of its own, so that the trailer search
// cannot see its bytes at compile time and fold the real marker back into one
// contiguous constant of the image.
#include "payload/format/payload_format.h"

const uint8_t kMaskedTrailerMarker[kMarkerSize] = {0x00, 0xAB, 0xAD, 0xB6, 0xB8, 0xBA,
                                                   0xAA, 0xAC, 0xBB, 0xE7, 0xD0, 0x17};
