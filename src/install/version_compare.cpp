#include "install/version_compare.h"

#include <stdint.h>
#include <string.h>

static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Reads the digit run at *p as a number and moves past it.
static uint32_t TakeNumber(const unsigned char **p) {
  uint32_t n = 0;
  while (IsDigit(**p)) n = n * 10u + static_cast<uint32_t>(*(*p)++ - '0');
  return n;
}

int CompareNatural(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  for (;;) {
    if (IsDigit(*x) && IsDigit(*y)) {
      uint32_t m = TakeNumber(&x);
      uint32_t n = TakeNumber(&y);
      // Ordered by comparison, not by m - n, which could overflow and turn
      // the sign for numbers more than 2^31 apart.
      if (m != n) return m < n ? -1 : 1;
      continue;
    }
    if (*x != *y) return static_cast<int>(*x) - static_cast<int>(*y);
    if (*x == 0) return 0;
    ++x;
    ++y;
  }
}

bool VersionNotNewerThan(const char *own, const char *installed) {
  if (strcmp(own, installed) == 0) return true;
  const char *dash = strchr(own, '-');
  if (!dash) {
    if (strchr(installed, '-')) return false;
    return CompareNatural(own, installed) <= 0;
  }
  size_t head = static_cast<size_t>(dash - own) + 1;  // up to and including "-"
  // strncmp stops at a shorter installed text's terminator, which differs from
  // the own "-" or an earlier byte, so it never reads past either text.
  if (strncmp(own, installed, head) != 0) return false;
  return CompareNatural(own + head, installed + head) <= 0;
}
