// One number as text, formatted by the system's wsprintf-style formatter on
// Windows and by an equivalent that yields the same digits on the host.
#pragma once
#include <stdint.h>

enum {
  kNumberTextSize = 24,   // "-9223372036854775808" and the terminator
  kDoubleTextSize = 352,  // "%lf" of the largest double and the terminator
};

void FormatInt64Text(char out[kNumberTextSize], int64_t value);    // "%I64d"
void FormatUInt32Text(char out[kNumberTextSize], uint32_t value);  // "%lu"
void FormatInt32Text(char out[kNumberTextSize], int32_t value);    // "%li"
void FormatDoubleText(char out[kDoubleTextSize], double value);    // "%lf"

// Whether the system's formatter knows "%I64d": Windows XP with Service
// Pack 2 or later. Older systems get the low 32 bits.
bool SystemFormatsInt64();

#ifndef _WIN32
// The host has no Windows version; this picks the answer of
// SystemFormatsInt64() (true unless set otherwise).
void SetHostFormatsInt64(bool formats);
#endif
