#include <gtest/gtest.h>

#include "install/version_compare.h"

static int Sign(int v) { return (v > 0) - (v < 0); }

TEST(CompareNatural, DigitRunsAreNumbersAndOtherBytesCompareUnsigned) {
  struct Case { const char *a, *b; int sign; } cases[] = {
      {"1.2.3", "1.2.10", -1},         // 3 < 10 as numbers, not as text
      {"1.2.10", "1.2.9", 1},
      {"1.2", "1.2.0", -1},            // the terminator sorts before "."
      {"1.0.07", "1.0.7", 0},          // leading zeros do not count
      {"abc", "abc", 0},
      {"", "", 0},
      {"", "1", -1},
      {"a1", "a", 1},
      {"1.0.0.1093.gabc", "1.0.0.1093.gabd", -1},
      {"1.0.0.1093.g9ab", "1.0.0.1093.gabc", -1},  // "9" against "a" as bytes
      {"1x", "1\xE9", -1},             // bytes above 0x7F are large, not negative
      {"4294967296", "0", 0},          // a run past 32 bits wraps
      {"1", "4000000000", -1},         // far apart numbers keep their order
      {"4000000000", "1", 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Sign(CompareNatural(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareNatural(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(VersionNotNewerThan, InstalledSameOrNewerByTheRule) {
  struct Case { const char *own, *installed; bool notNewer; } cases[] = {
      {"1.0.0.1093.gabc", "1.0.0.1093.gabc", true},
      {"1.2.3", "1.2.10", true},
      {"1.2.10", "1.2.9", false},
      {"1.2", "1.2.0", true},
      {"1.2.0", "1.2", false},
      {"1.0.07", "1.0.7", true},
      {"1.0.7", "1.0.07", true},  // equal numbers, different text
      {"1.0.0.1093.gabc", "1.0.0.1093.gabd", true},
      {"1.0.0.1093.gabd", "1.0.0.1093.gabc", false},
      {"1.0", "2.0-1", false},    // no tail never yields to a tail
      {"3.0", "2.0-1", false},
      {"2.0-1", "3.0", false},    // with a tail: the text up to "-" must match
      {"1.0-5", "1.0-12", true},
      {"1.0-12", "1.0-5", false},
      {"1.0-5", "1.1-9", false},
      {"1.0-5", "1.0", false},    // installed ends before the "-"
      {"1.0-5", "1.0-", false},   // empty installed tail sorts first
      {"1.0-", "1.0-", true},
      {"1.0-a-2", "1.0-a-10", true},  // only the first "-" splits
  };
  for (const Case &c : cases)
    EXPECT_EQ(VersionNotNewerThan(c.own, c.installed), c.notNewer) << c.own << " / " << c.installed;
}
