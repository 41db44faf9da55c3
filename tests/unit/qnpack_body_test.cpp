// Payload bodies made by the release tool, decoded by the installer's own
// DecodePayloadBody.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/result_codes.h"
#include "delta/delta_body.h"
#include "io/lzma_encode.h"
#include "payload/format/byte_reader.h"
#include "payload/format/decode.h"
#include "payload/format/digest160.h"
#include "payload/format/grow_buffer.h"
#include "payload/format/payload_format.h"
#include "payload_test_bodies.h"
#include "io/payload_body.h"

namespace {

using payload_test::Bytes;
using payload_test::Decode;
using payload_test::Decoded;

// Bytes that look like x86 code: calls and jumps the branch filter rewrites.
Bytes CodeLike(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(rng() % 16);
  for (size_t i = 0; i + 5 <= n; i += 11) {
    b[i] = 0xE8;
    uint32_t target = static_cast<uint32_t>(rng() % 4096) - static_cast<uint32_t>(i);
    memcpy(&b[i + 1], &target, 4);
  }
  return b;
}

LzmaSettings SmallDictionary() {
  LzmaSettings s = DefaultLzmaSettings();
  s.dictionaryBytes = 1 << 20;
  return s;
}

// The filter a body's header states (0 for a stored body).
uint32_t BodyFilter(const Bytes &body) {
  ByteReader r;
  ReaderInit(&r, body.data() + kDigestSize, static_cast<uint32_t>(body.size() - kDigestSize));
  uint32_t decodedSize = 0, filter = 0;
  return ReadVarint(&r, &decodedSize) && ReadVarint(&r, &filter) ? filter : UINT32_MAX;
}

}  // namespace

TEST(PayloadBody, DecodesBackForEveryFilterAndSize) {
  struct Case {
    const char *what;
    Bytes data;
    uint32_t filter;
    bool stored;
  };
  Bytes code = CodeLike(200000, 1);
  Bytes text(100000, 'q');
  std::mt19937 rng(2);
  Bytes noise(5000);
  for (auto &x : noise) x = static_cast<uint8_t>(rng());
  Bytes emptyArchive = {0x81, 0x04};  // the archive of an empty tree
  emptyArchive.insert(emptyArchive.end(), noise.begin(), noise.begin() + 20);
  std::vector<Case> cases = {
      {"code with x86 filter", code, kFilterX86, false},
      {"code without filter", code, kFilterNone, false},
      {"repetitive text with x86 filter", text, kFilterX86, false},
      {"noise does not shrink: stored", noise, kFilterX86, true},
      {"empty: stored", Bytes(), kFilterX86, true},
      {"archive of an empty tree: stored", emptyArchive, kFilterX86, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes body;
    ASSERT_EQ(BuildPayloadBody(c.data, c.filter, SmallDictionary(), nullptr, &body), kLzmaEncodeOk);
    ByteReader r;
    ReaderInit(&r, body.data() + kDigestSize, static_cast<uint32_t>(body.size() - kDigestSize));
    uint32_t decodedSize = 0, filter = 0;
    ASSERT_TRUE(ReadVarint(&r, &decodedSize) && ReadVarint(&r, &filter));
    EXPECT_EQ(decodedSize == 0, c.stored) << "a stored body states decoded size 0";
    EXPECT_EQ(filter, c.stored ? kFilterNone : c.filter);
    Decoded d = Decode(body);
    EXPECT_TRUE(d.bytes == c.data);
    EXPECT_EQ(d.result, 0);
  }
}

TEST(PayloadBody, X86FilterMakesCodeSmaller) {
  Bytes code = CodeLike(300000, 3), plain, filtered;
  ASSERT_EQ(BuildPayloadBody(code, kFilterNone, SmallDictionary(), nullptr, &plain), kLzmaEncodeOk);
  ASSERT_EQ(BuildPayloadBody(code, kFilterX86, SmallDictionary(), nullptr, &filtered), kLzmaEncodeOk);
  EXPECT_LT(filtered.size(), plain.size());
}

TEST(PayloadBody, PropertiesStateLc3Lp0Pb2AndADictionaryForTheInput) {
  Bytes data = CodeLike(300000, 4);
  uint8_t props[5];
  Bytes stream;
  ASSERT_EQ(LzmaCompress(data.data(), data.size(), DefaultLzmaSettings(), nullptr, props, &stream), kLzmaEncodeOk);
  EXPECT_EQ(props[0], 0x5D);
  uint32_t dictionary = LoadLe32(props + 1);
  EXPECT_GE(dictionary, data.size());
  EXPECT_LE(dictionary, 32u << 20);
}

// The match finder's threads must not change a single output byte.
TEST(PayloadBody, ThreadedMatchFinderGivesTheSameStream) {
  Bytes data = CodeLike(600000, 5);
  for (size_t i = 0; i < data.size(); i += 50000) data[i] = 0;
  LzmaSettings one = SmallDictionary(), two = SmallDictionary();
  one.numThreads = 1;
  two.numThreads = 2;
  uint8_t p1[5], p2[5];
  Bytes s1, s2;
  ASSERT_EQ(LzmaCompress(data.data(), data.size(), one, nullptr, p1, &s1), kLzmaEncodeOk);
  ASSERT_EQ(LzmaCompress(data.data(), data.size(), two, nullptr, p2, &s2), kLzmaEncodeOk);
  EXPECT_EQ(memcmp(p1, p2, 5), 0);
  EXPECT_TRUE(s1 == s2);
}

// A delta body takes whichever filter suits: code gets the x86 filter,
// counts and repeated code do not; a large archive (chosen on a sample) and a small one
// (compressed whole with every candidate) decode back alike, and the body
// does not depend on the number of threads.
TEST(DeltaBody, PicksTheFilterThatSuitsAndDecodesBack) {
  // The fast mode of the encoder: which filter suits shows in it as well,
  // and the large case costs a fraction of the full search.
  LzmaSettings quick = SmallDictionary();
  quick.level = 1;
  quick.fastBytes = 32;
  quick.matchCycles = 8;
  Bytes code = CodeLike(100000, 6);
  Bytes counts(100000);
  std::mt19937 rng(7);
  for (auto &x : counts) x = static_cast<uint8_t>(rng() % 3 == 0 ? rng() % 200 : 0);
  // Just above the sample's size (8 slices of 256 KiB), so that the filter
  // is chosen on a sample; repeats keep the encoder quick. The filter would
  // turn the equal relative calls of the copies into different absolute
  // ones, so it does not suit.
  Bytes large;
  while (large.size() < (2u << 20) + 1) large.insert(large.end(), code.begin(), code.end());
  large[1 << 20] ^= 1;
  struct Case {
    const char *what;
    const Bytes &data;
    bool x86;
  };
  for (const Case &c : {Case{"code", code, true}, Case{"counts", counts, false}, Case{"large copies of code", large, false}}) {
    SCOPED_TRACE(c.what);
    Bytes data = c.data, one, two;
    ASSERT_EQ(BuildDeltaBody(&data, quick, 1, nullptr, &one), kLzmaEncodeOk);
    EXPECT_TRUE(data == c.data);
    EXPECT_EQ(BodyFilter(one) == kFilterX86, c.x86);
    ASSERT_EQ(BuildDeltaBody(&data, quick, 2, nullptr, &two), kLzmaEncodeOk);
    EXPECT_TRUE(one == two);
    Decoded d = Decode(one);
    EXPECT_EQ(d.result, kResultSuccess);
    EXPECT_TRUE(d.bytes == c.data);
  }
}

TEST(PayloadBody, DigestCoversEverythingAfterIt) {
  Bytes body;
  ASSERT_EQ(BuildPayloadBody(CodeLike(10000, 6), kFilterX86, SmallDictionary(), nullptr, &body),
            kLzmaEncodeOk);
  uint8_t digest[kDigestSize];
  Digest160(body.data() + kDigestSize, body.size() - kDigestSize, digest);
  EXPECT_EQ(memcmp(digest, body.data(), kDigestSize), 0);
  body.back() ^= 1;
  EXPECT_EQ(Decode(body).result, kResultPayloadDigest);
}

// The packing commands compress their archive in place: the filter is undone
// afterwards (a delta compresses its archive twice, and a stored body needs
// the bytes as they were).
TEST(PayloadBody, InPlaceLeavesTheBytesAsTheyWere) {
  std::mt19937 rng(7);
  Bytes noise(5000);
  for (auto &x : noise) x = static_cast<uint8_t>(rng());
  for (const Bytes &original : {CodeLike(200000, 8), noise}) {
    Bytes bytes = original, body;
    ASSERT_EQ(BuildPayloadBodyInPlace(&bytes, kFilterX86, SmallDictionary(), nullptr, &body), kLzmaEncodeOk);
    EXPECT_TRUE(bytes == original);
    Decoded d = Decode(body);
    EXPECT_EQ(d.result, kResultSuccess);
    EXPECT_TRUE(d.bytes == original);
  }
}
