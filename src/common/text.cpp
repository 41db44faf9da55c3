/*
 * Builds heap strings and converts text strictly between UTF-8 and UTF-16 for the system calls.
 * ConcatStrings measures its pieces, then copies them, and DupString builds on it. NextCodePoint
 * is the one UTF-8 decoder: Utf16UnitsNeeded counts with it and Utf8ToUtf16 writes with it, while
 * Utf16ToUtf8 pairs surrogates itself. WideText picks an inline or heap buffer and fills it
 * through Utf8ToUtf16.
 */
#include "common/text.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

// Walks the arguments twice, once to sum the lengths and once to copy, restarting the list each
// time; n must match the pointers passed, e.g. ConcatStrings(2, "ab", nullptr) allocates 3 bytes
// and gives "ab".
char *ConcatStrings(int n, ...) {
  va_list ap;
  size_t total = 0;
  va_start(ap, n);
  for (int i = 0; i < n; i++) {
    const char *piece = va_arg(ap, const char *);
    if (piece) total += strlen(piece);
  }
  va_end(ap);
  char *out = static_cast<char *>(malloc(total + 1));
  if (!out) return nullptr;
  char *p = out;
  va_start(ap, n);
  for (int i = 0; i < n; i++) {
    const char *piece = va_arg(ap, const char *);
    if (!piece) continue;
    size_t len = strlen(piece);
    memcpy(p, piece, len);
    p += len;
  }
  va_end(ap);
  *p = 0;
  return out;
}

char *DupString(const char *s) { return s ? ConcatStrings(1, s) : nullptr; }

char *DupStringN(const char *s, size_t length) {
  char *copy = static_cast<char *>(malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, s, length);
  copy[length] = 0;
  return copy;
}

// Decodes one UTF-8 sequence at *s; returns the code point and advances, or
// returns -1 for an invalid, overlong or surrogate sequence.
static int32_t NextCodePoint(const unsigned char **s) {
  const unsigned char *p = *s;
  uint32_t c = p[0];
  int extra;
  uint32_t min;
  if (c < 0x80) {
    *s = p + 1;
    return static_cast<int32_t>(c);
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, c &= 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, c &= 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, c &= 0x07;
  } else {
    return -1;
  }
  // Each continuation byte adds six bits: for E2 82 AC, c starts as 0x02, becomes 0x82, then
  // 0x20AC.
  for (int i = 1; i <= extra; i++) {
    if ((p[i] & 0xC0) != 0x80) return -1;  // also stops at the terminator
    c = (c << 6) | (p[i] & 0x3F);
  }
  // The minimum rejects overlong forms, e.g. C0 80 decodes to 0 but its length needs at least
  // 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  *s = p + extra + 1;
  return static_cast<int32_t>(c);
}

int Utf16UnitsNeeded(const char *s) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  // Starts at 1 for the terminator, so an empty string needs 1.
  int units = 1;
  while (*p) {
    int32_t c = NextCodePoint(&p);
    if (c < 0) return -1;
    units += c >= 0x10000 ? 2 : 1;
  }
  return units;
}

int Utf8ToUtf16(const char *s, WChar *out, int cap) {
  if (cap <= 0) return -1;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s ? s : "");
  int n = 0;
  while (*p) {
    int32_t c = NextCodePoint(&p);
    int need = c >= 0x10000 ? 2 : 1;
    // One unit must stay free for the terminator: with cap 3, "ab" fits as 2 units, and "abc"
    // fails at its third.
    if (c < 0 || n + need >= cap) {
      out[0] = 0;
      return -1;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out[n++] = static_cast<WChar>(0xD800 + (c >> 10));
      out[n++] = static_cast<WChar>(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = static_cast<WChar>(c);
    }
  }
  out[n] = 0;
  return n;
}

int Utf16ToUtf8(const WChar *s, char *out, int cap) {
  if (cap <= 0) return -1;
  int n = 0;
  for (size_t i = 0; s && s[i]; i++) {
    uint32_t c = static_cast<uint16_t>(s[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate standing last reads the terminator here, which is below 0xDC00 and fails.
      uint32_t low = static_cast<uint16_t>(s[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) goto fail;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i++;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      goto fail;
    }
    {
      unsigned char buf[4];
      int len;
      if (c < 0x80) {
        buf[0] = static_cast<unsigned char>(c), len = 1;
      } else if (c < 0x800) {
        buf[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        buf[1] = static_cast<unsigned char>(0x80 | (c & 0x3F)), len = 2;
      } else if (c < 0x10000) {
        buf[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        buf[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<unsigned char>(0x80 | (c & 0x3F)), len = 3;
      } else {
        buf[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        buf[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        buf[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        buf[3] = static_cast<unsigned char>(0x80 | (c & 0x3F)), len = 4;
      }
      if (n + len >= cap) goto fail;
      memcpy(out + n, buf, static_cast<size_t>(len));  // 1 to 4
      n += len;
    }
  }
  out[n] = 0;
  return n;
fail:
  out[0] = 0;
  return -1;
}

WideText::WideText(const char *utf8) {
  inline_[0] = 0;
  if (!utf8) return;
  size_t bytes = strlen(utf8) + 1;
  // Up to 256 bytes the inline buffer is filled with cap equal to the byte count; a failed heap
  // allocation leaves the inline empty string.
  if (bytes > 256) {
    // A UTF-8 text never needs more UTF-16 units than it has bytes.
    heap_ = static_cast<WChar *>(malloc(bytes * sizeof(WChar)));
    if (!heap_) return;
    text_ = heap_;
  }
  if (Utf8ToUtf16(utf8, text_, static_cast<int>(bytes)) < 0) text_[0] = 0;
}

WideText::~WideText() { free(heap_); }
