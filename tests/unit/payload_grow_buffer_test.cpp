// GrowBuffer: doubling from 256, reserve, extend-to and the failed state.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "payload/format/block_alloc.h"
#include "payload/format/grow_buffer.h"

TEST(GrowBuffer, GrowsByDoublingFrom256) {
  GrowBuffer b;
  GrowInit(&b);
  EXPECT_TRUE(GrowAppend(&b, "", 0));
  // An empty append leaves the buffer without storage, so the first allocation comes from the step
  // table below.
  EXPECT_EQ(b.capacity, 0u) << "an empty append allocates nothing";
  std::vector<uint8_t> bytes(3000);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i);
  // Each step appends bytes and gives the capacity expected after it. Sizes 1, 256, 257, 857 and
  // 1057 give 256, 256, 512, 1024 and 2048. So the first allocation is 256, a buffer filled
  // exactly to capacity does not grow, and growth doubles the old capacity until the size fits.
  struct Step {
    uint32_t append;
    uint32_t capacity;
  } steps[] = {{1, 256}, {255, 256}, {1, 512}, {600, 1024}, {200, 2048}};
  uint32_t size = 0;
  for (const Step &s : steps) {
    // Appending from bytes.data() + size continues the 0, 1, 2, … pattern, so the memcmp below
    // checks that the bytes stay in order across every reallocation.
    ASSERT_TRUE(GrowAppend(&b, bytes.data() + size, s.append));
    size += s.append;
    EXPECT_EQ(b.size, size);
    EXPECT_EQ(b.capacity, s.capacity) << "after " << size << " bytes";
  }
  EXPECT_EQ(memcmp(b.data, bytes.data(), size), 0) << "growing keeps the bytes";

  // Doubling starts from the current capacity, whatever a reserve left.
  ASSERT_TRUE(GrowReserve(&b, 3000));
  EXPECT_EQ(b.capacity, 3000u);
  EXPECT_TRUE(GrowReserve(&b, 10)) << "a smaller reserve is a no-op";
  EXPECT_EQ(b.capacity, 3000u);
  // size is 1057 here, so 1944 bytes bring the size to 3001, one past the reserved 3000. Doubling
  // then starts from 3000 and gives 6000, not a power of two.
  ASSERT_TRUE(GrowAppend(&b, bytes.data(), 3000 - size + 1));
  EXPECT_EQ(b.capacity, 6000u);
  // 300 is 0b100101100: its low seven bits 0x2C with the continue bit give 0xAC, and 300 >> 7
  // gives 0x02.
  ASSERT_TRUE(GrowAppendVarint(&b, 300));
  EXPECT_EQ(b.data[b.size - 2], 0xAC);
  EXPECT_EQ(b.data[b.size - 1], 0x02);
  GrowRelease(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.capacity, 0u);
}

TEST(GrowBuffer, SmallReserveTakes256AndExtendToReturnsTheNewBytes) {
  GrowBuffer b;
  GrowInit(&b);
  ASSERT_TRUE(GrowReserve(&b, 10));
  EXPECT_EQ(b.capacity, 256u);
  ASSERT_TRUE(GrowAppend(&b, "abc", 3));
  // The 3 appended bytes stay in place, and the returned pointer marks the first of the 997 new
  // bytes.
  uint8_t *p = GrowExtendTo(&b, 1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, b.data + 3);
  EXPECT_EQ(b.size, 1000u);
  EXPECT_EQ(b.capacity, 1000u) << "extend-to reserves exactly";
  EXPECT_EQ(memcmp(b.data, "abc", 3), 0);
  // Writing all 997 returned bytes lets a sanitizer flag any returned range shorter than the size
  // claims.
  memset(p, 0x5A, 997);
  GrowRelease(&b);
}

TEST(GrowBuffer, FailedBufferRefusesEverythingAfterwards) {
  GrowBuffer b;
  GrowInit(&b);
  ASSERT_TRUE(GrowAppend(&b, "abc", 3));
  // The failed state frees the storage, zeroes the size and leaves the mark in capacity.
  EXPECT_FALSE(GrowReserve(&b, kGrowBufferFailed)) << "all ones is the failed mark, never a capacity";
  EXPECT_EQ(b.capacity, kGrowBufferFailed);
  EXPECT_EQ(b.data, nullptr) << "the storage is released";
  EXPECT_EQ(b.size, 0u);
  // Once failed, every call refuses, even a zero-length append or an extend to size 0.
  EXPECT_FALSE(GrowAppend(&b, "x", 1));
  EXPECT_FALSE(GrowAppend(&b, "", 0));
  EXPECT_FALSE(GrowReserve(&b, 1));
  EXPECT_FALSE(GrowAppendVarint(&b, 1));
  EXPECT_EQ(GrowExtendTo(&b, 0), nullptr);
  EXPECT_EQ(GrowExtendTo(&b, 5), nullptr);
  GrowRelease(&b);
  EXPECT_EQ(b.capacity, 0u) << "release makes it usable again";
  EXPECT_TRUE(GrowAppend(&b, "x", 1));
  GrowRelease(&b);
}

TEST(GrowBuffer, DoublingSaturatesPast2GiBAndThenFails) {
  // A buffer that claims 2 GiB in use: the next doubling would pass 2^31, so
  // the request becomes all ones, which fails without touching the bytes.
  GrowBuffer b;
  // Only 16 bytes are real while the fields claim 2 GiB. The test relies on the failing request
  // freeing the storage without reading or copying any byte.
  b.data = static_cast<uint8_t *>(BlockAllocate(16));
  ASSERT_NE(b.data, nullptr);
  b.size = 0x80000000u;
  b.capacity = 0x80000000u;
  // Doubling 0x80000000 would reach 2^32, which does not fit in 32 bits. The request saturates to
  // all ones, the failed mark, so the append fails.
  EXPECT_FALSE(GrowAppend(&b, "x", 1));
  EXPECT_EQ(b.capacity, kGrowBufferFailed);
  EXPECT_EQ(b.data, nullptr);

  // GrowInit resets the failed buffer. The fields are then set to 16 bytes short of 2^32 with no
  // storage behind them.
  GrowInit(&b);
  b.size = 0xFFFFFFF0u;
  b.capacity = 0xFFFFFFF0u;
  uint8_t big[32] = {};
  EXPECT_FALSE(GrowAppend(&b, big, 32)) << "size + n overflowing 32 bits";
  // The overflow is caught before any growth is attempted, so capacity keeps its value instead of
  // taking the failed mark.
  EXPECT_EQ(b.capacity, 0xFFFFFFF0u) << "an overflowing append does not fail the buffer";
}
