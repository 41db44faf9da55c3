// Digest160 in the 32-bit Windows build on both compression paths: the
// SHA-extension path is compiled with per-function target attributes here.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../unit/digest_known_values.h"
#include "payload/format/digest160.h"

using namespace digest_test;

TEST(Digest160Win, EqualsSha1OnBothPaths) {
  // Every known length is a prefix of the longest.
  std::vector<uint8_t> data = Pattern(1048576);
  std::vector<Digest160Path> paths = {kDigestPathPortable};
  if (Digest160HasShaExtensions()) paths.push_back(kDigestPathShaExtensions);
  for (Digest160Path path : paths) {
    Digest160ForcePath(path);
    for (const Known &k : kKnown) {
      uint8_t d[kDigestSize];
      Digest160(data.data(), k.length, d);
      EXPECT_EQ(Hex(d), k.sha1) << "path " << path << ", length " << k.length;
    }
  }
  Digest160ForcePath(kDigestPathAuto);
  printf("SHA extensions: %s\n", Digest160HasShaExtensions() ? "yes" : "no");
}
