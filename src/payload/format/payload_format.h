// The installer file's payload: trailer, header and body layout shared by the
// installer (reading) and the release tool (writing).
#pragma once
#include <stdint.h>

const uint32_t kTrailerSize = 16;
const uint32_t kMarkerSize = 12;
// The trailer marker with its first byte replaced: the image must not hold the
// real marker as one run of bytes, or an image without payload would find its
// own constant. The first byte is set to kMarkerFirstByte right before use.
extern const uint8_t kMaskedTrailerMarker[kMarkerSize];
const uint8_t kMarkerFirstByte = 0xAC;
// Writes the real marker into a caller's area (for the search and for writers).
void BuildTrailerMarker(uint8_t marker[kMarkerSize]);

const uint16_t kHeaderLength = 4;
const uint16_t kFlagWebInstaller = 0x0001;
const uint16_t kFlagNoReplaceQuestion = 0x0002;

// Searches backwards from the end so that data appended after the trailer (a
// signature) is stepped over and the last trailer whose length fits wins.
bool FindPayloadTrailer(const uint8_t *bytes, uint32_t size, uint32_t *payloadStart, uint32_t *payloadLength);

// Splits the header off a payload: header receives min(L, 4) bytes when the
// payload holds its whole header (N > 1 and N >= L), and the body follows;
// otherwise the header area is untouched and the body is the whole payload.
void SplitPayloadHeader(const uint8_t *payload, uint32_t length, uint8_t header[4],
                        const uint8_t **body, uint32_t *bodyLength);

// Body fields after the 20-byte digest.
const uint32_t kFilterNone = 0;
const uint32_t kFilterX86 = 1;
const uint32_t kLzmaPropsSize = 5;
