/*
 * Turns report text into query-safe text and byte strings into hex, both from one lower-case digit
 * table.
 */
#include "report/percent_encode.h"

static const char kHexDigits[] = "0123456789abcdef";

static bool IsKeptByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

size_t PercentEncode(const char *text, char *out, size_t cap) {
  if (cap == 0) return 0;
  size_t at = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    size_t piece = IsKeptByte(*p) ? 1 : 3;
    // With cap 5 and text "ab c", "ab" takes 2 bytes and the space needs 3; since 2 + 3 >= 5, the
    // output stops at "ab".
    if (at + piece >= cap) break;  // room must stay for the terminator
    if (piece == 1) {
      out[at++] = static_cast<char>(*p);
    } else {
      out[at++] = '%';
      // The high nibble comes first, so a space (0x20) becomes "%20".
      out[at++] = kHexDigits[*p >> 4];
      out[at++] = kHexDigits[*p & 15];
    }
  }
  out[at] = '\0';
  return at;
}

void HexEncode(const uint8_t *bytes, size_t n, char *out) {
  for (size_t i = 0; i < n; ++i) {
    *out++ = kHexDigits[bytes[i] >> 4];
    *out++ = kHexDigits[bytes[i] & 15];
  }
  *out = '\0';
}
