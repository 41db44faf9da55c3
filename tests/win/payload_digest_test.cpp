// Digest160 in the 32-bit Windows build on both compression paths: the
// SHA-extension path is compiled with per-function target attributes here.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payload/digest160.h"

namespace {

std::string Hex(const uint8_t d[kDigestSize]) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < kDigestSize; i++) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

}  // namespace

TEST(Digest160Win, EqualsSha1OnBothPaths) {
  // Bytes ((i * 131 + 7) >> 3); expected values from python's hashlib.
  struct Known {
    size_t length;
    const char *sha1;
  } known[] = {
      {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {55, "834d4036c3f79a27431c9ff3bab87e0348772457"},
      {64, "04ccf201e57c3ba199993b67a62ac1a21cedceee"},
      {1000, "012054ae5778fcc18f6b456b385f40fe0dcf66bd"},
      {1048576, "29e0b60aa62191fef9578e6e9aea8c2a5b54b18a"},
  };
  std::vector<uint8_t> data(1048576);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>((i * 131 + 7) >> 3);
  std::vector<Digest160Path> paths = {kDigestPathPortable};
  if (Digest160HasShaExtensions()) paths.push_back(kDigestPathShaExtensions);
  for (Digest160Path path : paths) {
    Digest160ForcePath(path);
    for (const Known &k : known) {
      uint8_t d[kDigestSize];
      Digest160(data.data(), k.length, d);
      EXPECT_EQ(Hex(d), k.sha1) << "path " << path << ", length " << k.length;
    }
  }
  Digest160ForcePath(kDigestPathAuto);
  printf("SHA extensions: %s\n", Digest160HasShaExtensions() ? "yes" : "no");
}
