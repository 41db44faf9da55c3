// DecodePayloadBody: result codes, stored and LZMA bodies, the x86 filter.
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "payload/format/block_alloc.h"
#include "payload/format/decode.h"
#include "payload_test_bodies.h"

using namespace payload_test;

namespace {

}  // namespace

// Both filter settings are checked on stored and LZMA bodies. A stored body with filter 1 yields
// the X86Decode of its bytes. An LZMA body with filter 1 was filtered before compressing, so
// decoding returns the original code. A decoded size below the stream's content stops the output
// at that size.
TEST(DecodePayloadBody, RoundTripsStoredAndCompressedBodies) {
  const Bytes code = X86Like(5000);
  Bytes filteredStored = code;
  X86Decode(&filteredStored);
  // If X86Decode left the sample unchanged, filter 1 on a stored body could not be told apart from
  // filter 0.
  ASSERT_NE(filteredStored, code) << "the fixture must hold bytes the filter changes";
  struct Case {
    const char *what;
    Bytes body;
    Bytes expected;
  } cases[] = {
      {"stored, filter 0: copied byte for byte", StoredBody(code, 0), code},
      {"stored, filter 1: the SDK's x86 decode of the stored bytes", StoredBody(code, 1), filteredStored},
      {"stored, nothing", StoredBody(Bytes(), 0), Bytes()},
      {"LZMA, filter 0", LzmaBody(code, 0), code},
      {"LZMA, filter 1: filtered before compressing, undone after", LzmaBody(code, 1), code},
      {"LZMA with an end marker right at the decoded size", LzmaBody(code, 0, true), code},
      {"decoded size below the stream's content: stops at the limit", LzmaBody(code, 0, false, 3000),
       Bytes(code.begin(), code.begin() + 3000)},
  };
  for (const Case &c : cases) {
    Decoded d = Decode(c.body);
    EXPECT_EQ(d.result, 0) << c.what;
    EXPECT_EQ(d.bytes, c.expected) << c.what;
  }
}

// Each defect must map to one result. Anything too short for the 20-byte digest or a varint is
// truncated. A change to the digest or to any byte after it fails the digest. A sealed body whose
// LZMA data cannot be decoded is undecodable. Filter 2 is a format error.
TEST(DecodePayloadBody, ResultCodes) {
  const Bytes code = X86Like(3000);
  Bytes bad = LzmaBody(code, 0);
  bad[30] ^= 0x40;  // after the digest
  Bytes noVarint(kDigestSize);
  // The digest of an empty input makes these 20 bytes pass the digest check, so the missing size
  // varint is what fails.
  Digest160(nullptr, 0, noVarint.data());
  struct Case {
    const char *what;
    Bytes body;
    int result;
  } cases[] = {
      {"empty body", Bytes(), kResultPayloadTruncated},
      {"19 bytes", Bytes(19), kResultPayloadTruncated},
      {"20 bytes: the digest of nothing, size varint missing", noVarint, kResultPayloadTruncated},
      {"filter varint missing", SealBody({0x00}), kResultPayloadTruncated},
      {"size varint truncated", SealBody({0x80, 0x80}), kResultPayloadTruncated},
      {"a changed byte after the digest", bad, kResultPayloadDigest},
      {"a changed digest", [&] {
         Bytes b = LzmaBody(code, 0);
         b[0] ^= 1;
         return b;
       }(), kResultPayloadDigest},
      {"decoded size without properties", SealBody({0x10, 0x00, 0x5D, 0x00, 0x00, 0x01}), kResultPayloadUndecodable},
      {"unsupported properties", SealBody({0x10, 0x00, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}), kResultPayloadUndecodable},
      {"truncated LZMA stream", LzmaBody(code, 0, false, 0, 20), kResultPayloadUndecodable},
      {"stream of one byte", [&] {
         Bytes full = LzmaBody(code, 0);
         // Cuts the body to a few bytes after the digest plus one stream byte and seals it again,
         // so the digest passes and only decoding can fail.
         Bytes rest(full.begin() + kDigestSize, full.begin() + kDigestSize + 3 + 5 + 1);
         return SealBody(rest);
       }(), kResultPayloadUndecodable},
      {"end marker before the decoded size", LzmaBody(code, 0, true, 3001), kResultPayloadUndecodable},
      {"filter 2 on a stored body", StoredBody(code, 2), kResultPayloadFormat},
  };
  for (const Case &c : cases) EXPECT_EQ(Decode(c.body).result, c.result) << c.what;
}

// A 32-bit installer cannot hold a decoded archive of 2 GiB or more in one
// block: a body stating such a size is out of memory before anything is reserved.
TEST(DecodePayloadBody, DecodedSizePastTheBlockLimitIsOutOfMemoryAndReservesNothing) {
  // Covers a size one past the limit and the largest 32-bit value; capacity 0 afterwards shows the
  // refusal comes before any reservation.
  for (uint32_t size : {kMaxBlockSize + 1, 0xFFFFFFFFu}) {
    const Bytes body = LzmaBody(X86Like(3000), 0, false, size);
    GrowBuffer out;
    GrowInit(&out);
    EXPECT_EQ(DecodePayloadBody(body.data(), static_cast<uint32_t>(body.size()), &out), kResultOutOfMemory) << size;
    EXPECT_EQ(out.capacity, 0u) << size;
    GrowRelease(&out);
  }
}

// A single-bit change at any position from the first byte after the digest to the end must give
// the digest result, never another result.
TEST(DecodePayloadBody, FlippingAnyByteAfterTheDigestFailsTheDigest) {
  Bytes body = LzmaBody(X86Like(200), 1);
  for (size_t i = kDigestSize; i < body.size(); i++) {
    Bytes b = body;
    b[i] ^= 0x01;
    EXPECT_EQ(Decode(b).result, kResultPayloadDigest) << "byte " << i;
  }
}

// The output still equals the code, so filter 2 is refused only after LZMA decoding has filled the
// buffer.
TEST(DecodePayloadBody, Filter2IsAFormatErrorAfterDecoding) {
  const Bytes code = X86Like(1000);
  Decoded d = Decode(LzmaBody(code, 2));
  EXPECT_EQ(d.result, kResultPayloadFormat);
  EXPECT_EQ(d.bytes, code) << "the stream is decoded before the filter value is judged";
}
