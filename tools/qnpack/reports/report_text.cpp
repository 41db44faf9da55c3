#include "reports/report_text.h"

#include <stdint.h>
#include <stdio.h>

namespace {

// The length of the UTF-8 character at text[i] and its code point; 0 when
// the bytes there are not one (a stray, overlong or surrogate sequence).
size_t CharAt(const std::string &text, size_t i, uint32_t *cp) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  size_t n = 0;  // the sequence's length, 0 for a byte no sequence starts with
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  if (n == 0 || i + n > text.size()) return 0;
  uint32_t v = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    v = (v << 6) | (c & 0x3F);
  }
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kSmallest[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

bool Hidden(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The bytes of the character at text[i]: stray bytes count one each.
size_t CharBytes(const std::string &text, size_t i) {
  uint32_t cp;
  size_t n = CharAt(text, i, &cp);
  return n ? n : 1;
}

}  // namespace

std::string VisibleText(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t n = CharAt(text, i, &cp);
    char escape[8];
    if (n == 0) {
      snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += escape;
      n = 1;
    } else if (Hidden(cp)) {
      snprintf(escape, sizeof escape, cp < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(cp));
      out += escape;
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

size_t CharCount(const std::string &text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += CharBytes(text, i)) ++count;
  return count;
}

std::string CutText(const std::string &text, size_t columns) {
  if (CharCount(text) <= columns) return text;
  size_t end = 0;
  for (size_t kept = 0; kept + 1 < columns; ++kept) end += CharBytes(text, end);
  return text.substr(0, end) + (columns ? "\xE2\x80\xA6" : "");
}

std::string Column(const std::string &text, size_t columns) {
  std::string out = CutText(VisibleText(text), columns);
  out.append(columns - CharCount(out), ' ');
  return out;
}
