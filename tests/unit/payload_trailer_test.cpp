// Trailer search and header split over hand-built installer files.
#include <gtest/gtest.h>

#include "payload/format/payload_format.h"
#include "payload_test_bodies.h"

using namespace payload_test;

namespace {

// Fills the bytes before the payload with values that vary: byte i is i*37+1 modulo 256, so byte 0
// is 1.
Bytes Image(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 37 + 1);
  return b;
}

// Joins the parts in the given order, so each case below spells out its file layout part by part.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) Put(&out, p.data(), p.size());
  return out;
}

}  // namespace

TEST(FindPayloadTrailer, Cases) {
  // Eight bytes: a 4-byte header that begins with length 4, then a 4-byte body.
  const Bytes payload = {4, 0, 1, 0, 'b', 'o', 'd', 'y'};
  const Bytes other = {4, 0, 0, 0, 'x'};
  const uint32_t n = static_cast<uint32_t>(payload.size());
  struct Case {
    const char *what;
    Bytes file;
    bool found;
    // The expected start comes from the layout. In the two-trailer case it is 71, because 50
    // filler bytes, the 5-byte other payload and its 16-byte trailer come first.
    uint32_t start, length;
  } cases[] = {
      {"plain", Cat({Image(100), payload, Trailer(n)}), true, 100, n},
      {"certificate appended after the trailer", Cat({Image(100), payload, Trailer(n), Bytes(3), Image(700)}), true,
       100, n},
      {"two trailers: the later one wins",
       Cat({Image(50), other, Trailer(5), payload, Trailer(n)}), true, 71, n},
      {"a later trailer whose N exceeds its offset is skipped",
       Cat({Image(50), payload, Trailer(n), Image(10), Trailer(100000)}), true, 50, n},
      {"N equal to the trailer's offset: payload from byte 0", Cat({payload, Trailer(n)}), true, 0, n},
      {"N = 0: empty payload", Cat({Image(10), Trailer(0)}), true, 10, 0},
      {"trailer at offset 0 is never examined", Cat({Trailer(0), Image(20)}), false, 0, 0},
      {"exactly 16 bytes", Trailer(0), false, 0, 0},
      {"17 bytes with the trailer at 1", Cat({Bytes(1), Trailer(1)}), true, 0, 1},
      {"no marker", Image(5000), false, 0, 0},
      {"marker with one byte changed", [&] {
         // The trailer begins at 40 + n. Flipping its byte at index 11 must make the search reject
         // it.
         Bytes f = Cat({Image(40), payload, Trailer(n)});
         f[40 + n + 11] ^= 1;
         return f;
       }(), false, 0, 0},
      {"empty", Bytes(), false, 0, 0},
  };
  for (const Case &c : cases) {
    // These are set to sentinel values, and a call that reports not found may leave them as they
    // are. That is why they are compared only on success.
    uint32_t start = 0xDEAD, length = 0xBEEF;
    bool found = FindPayloadTrailer(c.file.data(), static_cast<uint32_t>(c.file.size()), &start, &length);
    EXPECT_EQ(found, c.found) << c.what;
    // A wrong found flag is already reported above, so start and length are compared only when
    // both sides say found.
    if (found && c.found) {
      EXPECT_EQ(start, c.start) << c.what;
      EXPECT_EQ(length, c.length) << c.what;
    }
  }
}

TEST(FindPayloadTrailer, MaskedConstantIsNotTheMarker) {
  const uint8_t real[kMarkerSize] = {0xAC, 0xAB, 0xAD, 0xB6, 0xB8, 0xBA, 0xAA, 0xAC, 0xBB, 0xE7, 0xD0, 0x17};
  uint8_t built[kMarkerSize];
  // The marker built at run time must equal the expected bytes. Taken together, the next two
  // checks show that the stored masked constant differs from those bytes, and only in its first
  // byte.
  BuildTrailerMarker(built);
  EXPECT_EQ(memcmp(built, real, kMarkerSize), 0);
  EXPECT_NE(memcmp(kMaskedTrailerMarker, real, kMarkerSize), 0);
  EXPECT_EQ(memcmp(kMaskedTrailerMarker + 1, real + 1, kMarkerSize - 1), 0);
}

TEST(SplitPayloadHeader, Cases) {
  struct Case {
    const char *what;
    Bytes payload;
    Bytes header;  // expected header area
    // In the L = 6 case the body starts at byte 6 and holds one byte. When L exceeds N, and for N
    // = 1 or N = 0, no header is taken and the body is the whole payload from offset 0.
    uint32_t bodyOffset, bodyLength;
  } cases[] = {
      {"L = 4 with a body", {4, 0, 3, 0, 9, 9}, {4, 0, 3, 0}, 4, 2},
      {"header only: empty body", {4, 0, 1, 0}, {4, 0, 1, 0}, 4, 0},
      {"L = 6: bytes 4-5 skipped", {6, 0, 2, 0, 7, 7, 5}, {6, 0, 2, 0}, 6, 1},
      {"L > N: the whole payload is the body", {9, 0, 1, 0, 5}, {0, 0, 0, 0}, 0, 5},
      {"L = 2: two header bytes", {2, 0, 1}, {2, 0, 0, 0}, 2, 1},
      {"N = 1", {4}, {0, 0, 0, 0}, 0, 1},
      {"N = 0", {}, {0, 0, 0, 0}, 0, 0},
  };
  for (const Case &c : cases) {
    // The header is zeroed first, so any bytes the split does not write compare as zero. That
    // means all four when no header is taken, and the last two when L = 2.
    uint8_t header[4] = {0, 0, 0, 0};
    const uint8_t *body = nullptr;
    uint32_t bodyLength = 1234;
    SplitPayloadHeader(c.payload.data(), static_cast<uint32_t>(c.payload.size()), header, &body, &bodyLength);
    EXPECT_EQ(Bytes(header, header + 4), c.header) << c.what;
    // The body must point into the caller's payload, not at a copy of it.
    EXPECT_EQ(body, c.payload.data() + c.bodyOffset) << c.what;
    EXPECT_EQ(bodyLength, c.bodyLength) << c.what;
  }
}
