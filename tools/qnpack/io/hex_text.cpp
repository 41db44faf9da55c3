/*
 * Converts between bytes and hex text, two digits per byte with the high nibble first; output is
 * lowercase, while parsing accepts either case.
 */
#include "io/hex_text.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexBytes(const uint8_t *bytes, size_t n, const char *separator) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    if (i) out += separator;
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool ParseHexBytes(const std::string &text, uint8_t *out, size_t n) {
  // A wrong length fails before out is touched, but a bad digit later returns false with earlier
  // bytes already stored in out.
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; i++) {
    int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}
