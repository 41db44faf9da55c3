/*
 * Orders UTF-8 names by their upper-cased units, the way Windows matches names. NextUnit decodes
 * one unit and folds it: ASCII inline, other units below U+10000 by a binary search of the run
 * table. It maps invalid bytes past every code point. CompareFoldedNames walks two names unit by
 * unit with it.
 */
#include "payload/txn/name_fold.h"

// A unit in first..last whose distance from first is a multiple of step folds by adding delta
// modulo 0x10000, so a delta of 0xFFE0 subtracts 32.
struct FoldRun {
  uint16_t first, last, step, delta;
};

static const FoldRun kFoldRuns[] = {
#include "payload/txn/name_fold_table.inc"
};

uint32_t FoldNameUnit(uint32_t unit) {
  if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? unit - 32 : unit;
  // The search needs the runs sorted and not overlapping.
  uint32_t lo = 0, hi = sizeof kFoldRuns / sizeof kFoldRuns[0];
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    const FoldRun &r = kFoldRuns[mid];
    if (unit < r.first) {
      hi = mid;
    } else if (unit > r.last) {
      lo = mid + 1;
    } else {
      return (unit - r.first) % r.step == 0 ? (unit + r.delta) & 0xFFFF : unit;
    }
  }
  return unit;
}

// Bytes outside valid UTF-8 decode to values above every code point.
static const uint32_t kRawByte = 0x110000;

static uint32_t NextUnit(const uint8_t *s, uint32_t n, uint32_t *i) {
  uint8_t b = s[*i];
  uint32_t extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
  if (b >= 0xF5) extra = 0;
  uint32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : b & 0x1F;
  bool valid = b < 0x80 || extra > 0;
  for (uint32_t k = 1; valid && k <= extra; k++) {
    if (*i + k >= n || (s[*i + k] & 0xC0) != 0x80) valid = false;
    else c = (c << 6) | (s[*i + k] & 0x3F);
  }
  if (valid && extra > 0) {
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms, surrogates and values past U+10FFFF are rejected: E0 80 80 decodes to 0,
    // below 0x800, so only E0 is consumed, as a raw byte.
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) valid = false;
  }
  if (!valid || b < 0x80) {
    *i += 1;
    if (!valid) return kRawByte + b;
    return b == '\\' ? '/' : FoldNameUnit(b);
  }
  *i += extra + 1;
  return c < 0x10000 ? FoldNameUnit(c) : c;
}

int CompareFoldedNames(const uint8_t *a, uint32_t aLength, const uint8_t *b, uint32_t bLength) {
  uint32_t i = 0, j = 0;
  while (i < aLength && j < bLength) {
    uint32_t x = NextUnit(a, aLength, &i), y = NextUnit(b, bLength, &j);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter sorts first: "ab" against "abc" gives 0 -
  // 1 = -1.
  return (i < aLength) - (j < bLength);
}
