// Hexadecimal encodings of the result report: the query encoding of the
// report line and the plain hex form of a digest.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { kEncodedLineSize = 4096 };  // the encoded report line with its terminator

// Copies ASCII letters, digits, '-', '_' and '.' of text and writes every
// other byte as '%' and two lower-case hex digits. Stops before the first
// byte whose encoded form would not fit out[cap] with the terminator, so a
// line is cut at a whole encoded byte. Returns the encoded length.
size_t PercentEncode(const char *text, char *out, size_t cap);

// Writes the n bytes as 2n lower-case hex digits, high digit first, and a
// terminating zero (2n + 1 bytes).
void HexEncode(const uint8_t *bytes, size_t n, char *out);
