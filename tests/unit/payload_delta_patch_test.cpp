// ApplyDeltaPatch over hand-built "GBSDIF42" patches.
#include <gtest/gtest.h>

#include "common/result_codes.h"
#include "payload/delta/delta_patch.h"
#include "payload_test_bodies.h"

using namespace payload_test;

namespace {

// The six sub-streams of a patch, written as values.
struct Streams {
  // Slot 0 holds copy lengths and slot 1 literal lengths, one of each per control step.
  std::vector<uint32_t> copies, extras;
  // Signed seek offsets, written to slot 2 zigzag-encoded by SlotBytes.
  std::vector<int32_t> seeks;
  // Slot 3 holds, across all copies, the count of unchanged bytes before each difference byte in
  // slot 4, plus a final count for the bytes after the last difference.
  std::vector<uint32_t> zeroRuns;
  // Slot 4 holds the nonzero difference bytes and slot 5 the literal bytes, both raw.
  Bytes diffs, extraBytes;
};

Bytes VarintList(const std::vector<uint32_t> &values) {
  Bytes b;
  for (uint32_t v : values) PutVarint(&b, v);
  return b;
}

// Returns the slots in the order the patch reads them: copies, literal counts, zigzag seeks, zero
// runs, differences, literals.
std::vector<Bytes> SlotBytes(const Streams &s) {
  std::vector<uint32_t> seeks;
  for (int32_t v : s.seeks) seeks.push_back(ZigZagEncode(v));
  return {VarintList(s.copies), VarintList(s.extras), VarintList(seeks), VarintList(s.zeroRuns), s.diffs,
          s.extraBytes};
}

// Writes the version, the slot count, each slot size, then all slot bytes back to back. sizeSkew
// is added to slot 0's declared size only, so a skew of 1 declares one byte more than is present.
Bytes StreamSetBytes(const std::vector<Bytes> &slots, uint32_t version = kStreamSetVersion, int sizeSkew = 0) {
  Bytes b;
  PutVarint(&b, version);
  PutVarint(&b, static_cast<uint32_t>(slots.size()));
  for (size_t i = 0; i < slots.size(); i++) {
    uint32_t size = static_cast<uint32_t>(slots[i].size());
    if (i == 0) size += sizeSkew;
    PutVarint(&b, size);
  }
  for (const Bytes &s : slots) Put(&b, s.data(), s.size());
  return b;
}

// The tag is written as exactly 8 bytes, so passing a different tag string changes only those
// bytes.
Bytes Patch(uint32_t oldSize, uint32_t newSize, const Bytes &streamSet, const char *tag = "GBSDIF42") {
  Bytes b;
  Put(&b, tag, 8);
  PutVarint(&b, oldSize);
  PutVarint(&b, 0x12345678);  // old checksum: read and not used
  PutVarint(&b, newSize);
  Put(&b, streamSet.data(), streamSet.size());
  return b;
}

struct Applied {
  int result;
  Bytes bytes;
  uint32_t capacity;
};

// Copies out whatever ApplyDeltaPatch left in the buffer, even on failure, and keeps the capacity
// so tests can tell whether anything was reserved.
Applied Apply(const Bytes &old, const Bytes &patch) {
  GrowBuffer out;
  GrowInit(&out);
  ByteReader r;
  ReaderInit(&r, patch.data(), static_cast<uint32_t>(patch.size()));
  Applied a;
  a.result = ApplyDeltaPatch(old.data(), static_cast<uint32_t>(old.size()), &r, &out);
  if (out.size) a.bytes.assign(out.data, out.data + out.size);
  a.capacity = out.capacity;
  GrowRelease(&out);
  return a;
}

// Eight old bytes; the final 0xFF lets a difference byte wrap past 255.
const Bytes kOld = {10, 20, 30, 40, 50, 60, 70, 0xFF};

// The default new size of 16 only sizes the first reservation; the output length follows the
// control steps.
Bytes PatchOf(const Streams &s, uint32_t newSize = 16) {
  return Patch(static_cast<uint32_t>(kOld.size()), newSize, StreamSetBytes(SlotBytes(s)));
}

}  // namespace

// A patch too short to read the header gives 3. A wrong tag, or old data whose length differs from
// the old size, gives 4. A new size past the block limit gives out of memory. Every failure leaves
// no bytes and no capacity. A wrong tag in a truncated header still gives 3.
TEST(ApplyDeltaPatch, HeaderResults) {
  const Bytes good = PatchOf({{2}, {1}, {0}, {100}, {}, {'x'}});
  Bytes wrongTag = good;
  wrongTag[7] = '3';
  struct Case {
    const char *what;
    Bytes old;
    Bytes patch;
    int result;
  } cases[] = {
      {"good", kOld, good, 0},
      {"tag differs in its last byte", kOld, wrongTag, 4},
      {"7 bytes", kOld, Bytes(good.begin(), good.begin() + 7), 3},
      {"tag only", kOld, Bytes(good.begin(), good.begin() + 8), 3},
      {"new size missing", kOld, Bytes(good.begin(), good.begin() + 8 + 1 + 5), 3},
      {"wrong tag and truncated header: unreadable first", kOld,
       Bytes(wrongTag.begin(), wrongTag.begin() + 9), 3},
      {"old data one byte longer than old size", [] {
         Bytes o = kOld;
         o.push_back(0);
         return o;
       }(), good, 4},
      {"old data one byte shorter", Bytes(kOld.begin(), kOld.end() - 1), good, 4},
      {"new size past the block limit: nothing reserved", kOld, PatchOf({{2}, {1}, {0}, {100}, {}, {'x'}}, 0x80000000u),
       kResultOutOfMemory},
  };
  for (const Case &c : cases) {
    Applied a = Apply(c.old, c.patch);
    EXPECT_EQ(a.result, c.result) << c.what;
    if (c.result != 0) EXPECT_TRUE(a.bytes.empty() && a.capacity == 0) << c.what;
  }
  // The good patch copies two old bytes with no differences and then appends one literal, giving
  // 10, 20, x.
  EXPECT_EQ(Apply(kOld, good).bytes, Bytes({10, 20, 'x'}));
}

// Stream-set defects still return 0 but produce no output. Only version kStreamSetVersion and six
// to ten slots are accepted. The declared sizes must account for the remaining bytes exactly, with
// none left over and none missing.
TEST(ApplyDeltaPatch, StreamSetDefectsProduceNothing) {
  const Streams s = {{2}, {0}, {0}, {100}, {}, {}};
  std::vector<Bytes> six = SlotBytes(s);
  std::vector<Bytes> eleven = six;
  // Added slots are empty, so the ten- and eleven-slot sets differ only in their declared count.
  eleven.resize(11);
  std::vector<Bytes> ten = six;
  ten.resize(10);
  std::vector<Bytes> five(six.begin(), six.begin() + 5);
  Bytes oneMore = StreamSetBytes(six);
  oneMore.push_back(0);
  struct Case {
    const char *what;
    Bytes streamSet;
    bool produces;
  } cases[] = {
      {"six sub-streams", StreamSetBytes(six), true},
      {"ten sub-streams", StreamSetBytes(ten), true},
      {"version 20090219", StreamSetBytes(six, 20090219), false},
      {"11 sub-streams", StreamSetBytes(eleven), false},
      {"five sub-streams", StreamSetBytes(five), false},
      {"one byte more than the sizes", oneMore, false},
      {"one byte fewer than the sizes", StreamSetBytes(six, kStreamSetVersion, 1), false},
      {"sizes truncated", [] {
         Bytes b;
         PutVarint(&b, kStreamSetVersion);
         PutVarint(&b, 6);
         PutVarint(&b, 1);
         return b;
       }(), false},
      {"empty", Bytes(), false},
  };
  for (const Case &c : cases) {
    Applied a = Apply(kOld, Patch(static_cast<uint32_t>(kOld.size()), 16, c.streamSet));
    EXPECT_EQ(a.result, 0) << c.what;
    // A valid set copies two bytes, adds no literals and yields 10, 20.
    EXPECT_EQ(a.bytes, c.produces ? Bytes({10, 20}) : Bytes()) << c.what;
  }
}

// Slots are readers over consecutive ranges of the set: slot 1 begins where slot 0 ends, and slot
// 2 ends at the buffer's end. Slot 5, beyond the three declared, reads as empty.
TEST(StreamSetInit, SlotsFollowEachOther) {
  Bytes set = StreamSetBytes({{1, 2}, {}, {3}});
  StreamSet s;
  ASSERT_TRUE(StreamSetInit(&s, set.data(), static_cast<uint32_t>(set.size())));
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(ReaderRemaining(&s.slots[0]), 2u);
  EXPECT_EQ(ReaderRemaining(&s.slots[1]), 0u);
  EXPECT_EQ(s.slots[1].begin, s.slots[0].end);
  EXPECT_EQ(*s.slots[2].cursor, 3);
  EXPECT_EQ(s.slots[2].end, set.data() + set.size());
  EXPECT_TRUE(ReaderIsEmpty(&s.slots[5]));
}

// Each step reads a zero-run count before copying. It then copies slot 0's length from the old
// position, adding differences, appends slot 1's count of literals from slot 5, and moves the
// position by the seek. Reading past the old data or a missing value stops output there, keeping
// earlier bytes, with result 0. Wrap example: seek 7 lands on 0xFF, and zero run 0 applies
// difference 2 for 0x01.
TEST(ApplyDeltaPatch, ControlSteps) {
  // n is 8, so a copy of n from position 0 ends exactly at the end of kOld.
  const uint32_t n = static_cast<uint32_t>(kOld.size());
  struct Case {
    const char *what;
    Streams streams;
    Bytes expected;
  } cases[] = {
      {"empty slot 0: no steps", {{}, {}, {}, {0}, {}, {}}, {}},
      {"empty slot 3: stops before the first step", {{2}, {0}, {0}, {}, {}, {}}, {}},
      {"copy to exactly the end", {{n}, {0}, {0}, {100}, {}, {}}, kOld},
      {"copy one past the end", {{n + 1}, {0}, {0}, {100}, {}, {}}, {}},
      {"second copy one past the end after a seek",
       {{2, n - 1}, {0, 0}, {1, 0}, {100}, {}, {}}, {10, 20}},
      {"seek to exactly the end, then an empty copy",
       {{1, 0}, {0, 1}, {static_cast<int32_t>(n) - 1, 0}, {100}, {}, {'e'}}, {10, 'e'}},
      {"seek one past the end stops", {{1, 0}, {0, 1}, {static_cast<int32_t>(n), 0}, {100}, {}, {'e'}}, {10}},
      {"seek before the start stops", {{2, 1}, {0, 0}, {-3, 0}, {100}, {}, {}}, {10, 20}},
      {"seek back to the start", {{2, 1}, {0, 0}, {-2, 0}, {100}, {}, {}}, {10, 20, 10}},
      {"zero runs: 2 then a count, per the stream order",
       {{4}, {0}, {0}, {2, 1}, {5}, {}}, {10, 20, 35, 40}},
      {"zero runs: the count for the third byte is missing", {{4}, {0}, {0}, {2}, {5}, {}}, {10, 20}},
      {"zero runs: the difference byte is missing", {{4}, {0}, {0}, {2, 1}, {}, {}}, {10, 20}},
      {"difference wraps: FF + 02 = 01", {{0, 1}, {0, 0}, {7, 0}, {0, 9}, {2}, {}}, {0x01}},
      {"literal run beyond slot 5 stops after the copy", {{1}, {3}, {0}, {100}, {}, {'a', 'b'}}, {10}},
      {"literal run exactly the rest of slot 5", {{1}, {2}, {0}, {100}, {}, {'a', 'b'}}, {10, 'a', 'b'}},
      {"extra count missing", {{1}, {}, {0}, {100}, {}, {}}, {}},
      {"seek missing", {{1}, {0}, {}, {100}, {}, {}}, {}},
  };
  for (const Case &c : cases) {
    Applied a = Apply(kOld, PatchOf(c.streams));
    EXPECT_EQ(a.result, 0) << c.what;
    EXPECT_EQ(a.bytes, c.expected) << c.what;
  }
}

// The new size only sets the first reservation. With 3000, 1, 0 and 100000 the output is the same
// 3000 copied bytes, and an exact 3000 reserves exactly 3000.
TEST(ApplyDeltaPatch, ReservesFromNewSizeAndStillGrowsWhenItLies) {
  Bytes old(3000);
  // Truncating i * 5 to a byte gives a varying pattern, so a copy from a wrong offset would show
  // in the comparison.
  for (size_t i = 0; i < old.size(); i++) old[i] = static_cast<uint8_t>(i * 5);
  // One step copies all 3000 bytes under a zero run of 3000, so no difference byte is needed.
  Streams s = {{3000}, {0}, {0}, {3000}, {}, {}};
  for (uint32_t newSize : {3000u, 1u, 0u, 100000u}) {
    Applied a = Apply(old, Patch(3000, newSize, StreamSetBytes(SlotBytes(s))));
    EXPECT_EQ(a.bytes, old) << newSize;
  }
  EXPECT_EQ(Apply(old, Patch(3000, 3000, StreamSetBytes(SlotBytes(s)))).capacity, 3000u);
}

// A patch made from (old, new) by aligned steps: copy runs with byte
// differences (zero runs and non-zero bytes), literal runs and seeks in both
// directions. Applying it must give new exactly, across buffer growth.
TEST(ApplyDeltaPatch, RebuildsGeneratedData) {
  Bytes old(20000), fresh;
  // Old bytes come from a multiplicative hash of the index, so they vary along the buffer.
  for (size_t i = 0; i < old.size(); i++) old[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  Streams s;
  uint32_t pos = 0, zeros = 0;
  uint32_t seed = 1;
  // A fixed linear congruential generator starting at seed 1 builds the same patch on every run.
  auto next = [&seed](uint32_t m) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % m;
  };
  for (int step = 0; step < 200; step++) {
    uint32_t copy = next(300);
    // Clamps each copy to the bytes left after pos, so no step reads past the old data.
    if (copy > old.size() - pos) copy = static_cast<uint32_t>(old.size() - pos);
    for (uint32_t i = 0; i < copy; i++) {
      // About one byte in eight gets a difference from 1 to 255; the rest add to the current zero
      // run.
      uint8_t diff = next(8) == 0 ? static_cast<uint8_t>(1 + next(255)) : 0;
      fresh.push_back(static_cast<uint8_t>(old[pos + i] + diff));
      if (diff == 0) {
        zeros++;
      } else {
        // A nonzero difference closes the current run: its length goes to slot 3 and the byte to
        // slot 4, in the order the patch reads them.
        s.zeroRuns.push_back(zeros);
        s.diffs.push_back(diff);
        zeros = 0;
      }
    }
    uint32_t extra = next(40);
    for (uint32_t i = 0; i < extra; i++) {
      uint8_t b = static_cast<uint8_t>(next(256));
      s.extraBytes.push_back(b);
      fresh.push_back(b);
    }
    pos += copy;
    // Seeks range from -2000 to 1999. One that would land outside the old data is replaced by a
    // backward seek of half the position, which stays inside.
    int32_t seek = static_cast<int32_t>(next(4000)) - 2000;
    int64_t target = static_cast<int64_t>(pos) + seek;
    if (target < 0 || target > static_cast<int64_t>(old.size())) seek = -static_cast<int32_t>(pos / 2);
    pos += seek;
    s.copies.push_back(copy);
    s.extras.push_back(extra);
    s.seeks.push_back(seek);
  }
  // The final count covers the unchanged bytes after the last difference; without it the patch
  // would stop before them.
  s.zeroRuns.push_back(zeros);
  // Makes sure the generator produced enough differences for the difference path to be exercised.
  ASSERT_GT(s.diffs.size(), 100u);
  // Applied once with the exact new size and once with 0, so the output must also grow from an
  // empty buffer to the full length.
  for (uint32_t newSize : {static_cast<uint32_t>(fresh.size()), 0u}) {
    Applied a = Apply(old, Patch(static_cast<uint32_t>(old.size()), newSize, StreamSetBytes(SlotBytes(s))));
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.bytes, fresh) << "new size " << newSize;
  }
}
