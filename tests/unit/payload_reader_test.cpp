// ByteReader and the varint formats.
#include <gtest/gtest.h>

#include <vector>

#include "payload/format/byte_reader.h"

TEST(Varint, ReadsAndRejects) {
  // A varint is at most five bytes, each carrying seven bits low first. A read stops at the first
  // byte without bit 7. Only the fifth byte's low four bits count, and a fifth byte with bit 7 set
  // is an error.
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t value;
    uint32_t consumed;
  } cases[] = {
      {{0x00}, true, 0, 1},
      {{0x7F}, true, 127, 1},
      {{0x80, 0x01}, true, 128, 2},
      {{0xFF, 0x7F, 0x99}, true, 16383, 2},  // stops after the byte without bit 7
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, true, 0xFFFFFFFFu, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, true, 0, 5},  // bits 4-6 of the fifth byte dropped
      {{0x80, 0x80, 0x80, 0x80, 0x7F}, true, 0xF0000000u, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x80}, false, 0, 0},  // fifth byte may not continue
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, 0},
      {{}, false, 0, 0},
      {{0x80}, false, 0, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF}, false, 0, 0},
  };
  for (const Case &c : cases) {
    ByteReader r;
    ReaderInit(&r, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    // The sentinel 12345 shows that a failed read leaves the output untouched.
    uint32_t v = 12345;
    EXPECT_EQ(ReadVarint(&r, &v), c.ok) << testing::PrintToString(c.bytes);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      // consumed counts the bytes up to and including the first one without bit 7, so the 0x99 in
      // the third case is left unread.
      EXPECT_EQ(static_cast<uint32_t>(r.cursor - r.begin), c.consumed);
    } else {
      EXPECT_EQ(r.cursor, r.begin) << "a failed read must not move the cursor";
      EXPECT_EQ(v, 12345u);
    }
  }
}

TEST(Varint, EncodesShortestFormAndRoundTrips) {
  struct Case {
    uint32_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const Case &c : cases) {
    uint8_t out[5];
    int n = EncodeVarint(c.value, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.value;
  }
  // Pairs straddle each length boundary. 0x3FFF takes 2 bytes and 0x4000 takes 3, 0x1FFFFF takes 3
  // and 0x200000 takes 4, and 0xFFFFFFF takes 4 while 0x10000000 takes 5.
  for (uint32_t v : {0u, 1u, 0x3FFFu, 0x4000u, 0x1FFFFFu, 0x200000u, 0xFFFFFFFu, 0x10000000u, 0x80000000u}) {
    uint8_t out[5];
    int n = EncodeVarint(v, out);
    ByteReader r;
    ReaderInit(&r, out, static_cast<uint32_t>(n));
    uint32_t back;
    ASSERT_TRUE(ReadVarint(&r, &back));
    EXPECT_EQ(back, v);
    EXPECT_TRUE(ReaderIsEmpty(&r));
  }
}

TEST(SignedVarint, MapsEvenAndOddValues) {
  // Even raw values give raw / 2, and odd ones give -(raw + 1) / 2. So 3 gives -2, and 0xFFFFFFFF
  // gives INT32_MIN.
  struct Case {
    uint32_t raw;
    int32_t value;
  } cases[] = {
      {0, 0}, {1, -1}, {2, 1}, {3, -2}, {4, 2},
      {0xFFFFFFFEu, 0x7FFFFFFF}, {0xFFFFFFFFu, INT32_MIN},
  };
  for (const Case &c : cases) {
    uint8_t bytes[5];
    int n = EncodeVarint(c.raw, bytes);
    ByteReader r;
    ReaderInit(&r, bytes, static_cast<uint32_t>(n));
    int32_t v;
    ASSERT_TRUE(ReadSignedVarint(&r, &v));
    EXPECT_EQ(v, c.value) << c.raw;
    EXPECT_EQ(ZigZagEncode(c.value), c.raw);
  }
  ByteReader r;
  // 0x81 sets the continue bit with no byte after it.
  uint8_t truncated[] = {0x81};
  ReaderInit(&r, truncated, 1);
  int32_t v;
  EXPECT_FALSE(ReadSignedVarint(&r, &v));
}

TEST(ByteReader, NeverMovesPastItsEnd) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  ByteReader r;
  ReaderInit(&r, bytes, 5);
  uint8_t out[8] = {};
  // Six bytes exceed the five available. The read fails without consuming anything, so the next
  // read still gets 1 and 2.
  EXPECT_FALSE(ReadBytes(&r, out, 6));
  EXPECT_TRUE(ReadBytes(&r, out, 2));
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(ReaderRemaining(&r), 3u);

  ByteReader sub;
  // Only 3 bytes remain, so 4 fails. Taking 2 gives a sub-reader over bytes[2..4) and advances r,
  // leaving 1 byte, which is why Skip(2) then fails.
  EXPECT_FALSE(TakeRange(&r, 4, &sub));
  ASSERT_TRUE(TakeRange(&r, 2, &sub));
  EXPECT_EQ(sub.begin, bytes + 2);
  EXPECT_EQ(sub.cursor, bytes + 2);
  EXPECT_EQ(sub.end, bytes + 4);
  EXPECT_FALSE(Skip(&r, 2));
  EXPECT_FALSE(ReaderIsEmpty(&r));
  EXPECT_TRUE(Skip(&r, 1));
  EXPECT_TRUE(ReaderIsEmpty(&r));
  // Zero-length reads and skips succeed even at the end.
  EXPECT_TRUE(ReadBytes(&r, out, 0));
  EXPECT_TRUE(Skip(&r, 0));

  ByteReader empty;
  // A null pointer with length 0 makes a valid empty reader.
  ReaderInit(&empty, nullptr, 0);
  EXPECT_TRUE(ReaderIsEmpty(&empty));
  uint32_t v;
  EXPECT_FALSE(ReadVarint(&empty, &v));
}
