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

// Characters that steer a terminal, reorder the text around them, or show
// as nothing (or as a plain space) while being something else: controls,
// direction marks, embeddings, overrides and isolates, zero-width and
// no-break spaces, joiners, invisible operators, fillers and tags.
bool Hidden(uint32_t cp) {
  struct Range {
    uint32_t first, last;
  };
  static const Range kHidden[] = {
      {0x00, 0x1F},     {0x7F, 0x9F},     {0xA0, 0xA0},     {0xAD, 0xAD},     {0x034F, 0x034F},
      {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5}, {0x180B, 0x180E}, {0x2000, 0x200F},
      {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000}, {0x3164, 0x3164}, {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  for (const Range &r : kHidden)
    if (cp >= r.first && cp <= r.last) return true;
  return false;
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
    char escape[12];
    if (n == 0) {
      snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += escape;
      n = 1;
    } else if (Hidden(cp)) {
      snprintf(escape, sizeof escape, cp < 0x80 ? "\\x%02x" : cp < 0x10000 ? "\\u%04x" : "\\U%06x",
               static_cast<unsigned>(cp));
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
