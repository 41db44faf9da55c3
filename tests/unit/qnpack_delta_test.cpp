// The delta generator and the patch writer, checked by applying their
// patches with the installer's own applier.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "delta/delta_diff.h"
#include "delta/patch_writer.h"
#include "payload/delta/delta_patch.h"
#include "payload/format/byte_reader.h"
#include "payload/format/grow_buffer.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Apply(const Bytes &old, const Bytes &patch, int *result) {
  ByteReader r;
  ReaderInit(&r, patch.data(), static_cast<uint32_t>(patch.size()));
  GrowBuffer out;
  GrowInit(&out);
  *result = ApplyDeltaPatch(old.data(), static_cast<uint32_t>(old.size()), &r, &out);
  Bytes bytes(out.data, out.data + out.size);
  GrowRelease(&out);
  return bytes;
}

Bytes Diff(const Bytes &old, const Bytes &neu, const DiffSettings &settings = DefaultDiffSettings()) {
  Bytes patch;
  EXPECT_EQ(MakeDeltaPatch(old.data(), static_cast<uint32_t>(old.size()), neu.data(),
                           static_cast<uint32_t>(neu.size()), settings, nullptr, &patch),
            kDiffOk);
  return patch;
}

DiffSettings Chunked(unsigned threads, uint32_t chunkBytes) {
  DiffSettings s = DefaultDiffSettings();
  s.threads = threads;
  s.chunkBytes = chunkBytes;
  return s;
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Text-like bytes with repeats, the kind of content real trees hold.
Bytes Wordy(size_t n, uint32_t seed) {
  static const char *kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "quarnel ", "player ", "{ }", "0x1f "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char *w = kWords[rng() % 8];
    b.insert(b.end(), w, w + strlen(w));
  }
  b.resize(n);
  return b;
}

// Sub-stream sizes as stated in a patch's stream set.
std::vector<uint32_t> StreamSizes(const Bytes &patch) {
  ByteReader r;
  ReaderInit(&r, patch.data(), static_cast<uint32_t>(patch.size()));
  DeltaPatchHeader h;
  uint32_t version = 0, count = 0;
  std::vector<uint32_t> sizes;
  if (!ReadDeltaPatchHeader(&r, &h) || !ReadVarint(&r, &version) || !ReadVarint(&r, &count)) return sizes;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t n;
    if (ReadVarint(&r, &n)) sizes.push_back(n);
  }
  return sizes;
}

struct DiffCase {
  const char *what;
  Bytes old;
  Bytes neu;
  // Upper bound for the literal bytes: the generator must find what is shared.
  size_t maxExtra;
};

std::vector<DiffCase> DiffCases() {
  std::vector<DiffCase> cases;
  Bytes base = Random(200000, 1);
  cases.push_back({"identical", base, base, 0});
  cases.push_back({"both empty", Bytes(), Bytes(), 0});
  cases.push_back({"old empty", Bytes(), Random(5000, 2), 5000});
  cases.push_back({"new empty", base, Bytes(), 0});
  cases.push_back({"unrelated random", Random(30000, 3), Random(40000, 4), 40000});

  Bytes shifted(base.begin() + 777, base.end());
  shifted.insert(shifted.end(), base.begin(), base.begin() + 777);
  cases.push_back({"rotated", base, shifted, 64});

  Bytes inserted = base;
  Bytes block = Random(3000, 5);
  inserted.insert(inserted.begin() + 100000, block.begin(), block.end());
  cases.push_back({"inserted block", base, inserted, 3000 + 64});

  Bytes deleted = base;
  deleted.erase(deleted.begin() + 50000, deleted.begin() + 70000);
  cases.push_back({"deleted block", base, deleted, 64});

  Bytes moved;  // the two halves swapped, a block inside each changed byte-wise
  moved.insert(moved.end(), base.begin() + 100000, base.end());
  moved.insert(moved.end(), base.begin(), base.begin() + 100000);
  for (size_t i = 1000; i < 1400; i += 4) moved[i] ^= 0x10;
  for (size_t i = 150000; i < 150400; i += 7) moved[i] += 3;
  cases.push_back({"swapped halves with sparse changes", base, moved, 64});

  Bytes sparse = base;
  for (size_t i = 0; i < sparse.size(); i += 997) sparse[i] ^= 0x5A;
  cases.push_back({"sparse byte changes", base, sparse, 64});

  Bytes text = Wordy(300000, 6);
  Bytes edited = text;
  edited.insert(edited.begin() + 1234, {'n', 'e', 'w'});
  edited.erase(edited.begin() + 200000, edited.begin() + 200100);
  for (size_t i = 50000; i < 50100; i++) edited[i] = 'z';
  cases.push_back({"repetitive text edited", text, edited, 400});

  cases.push_back({"long zero runs", Bytes(100000, 0), Bytes(150000, 0), 64});
  Bytes once = Random(4096, 7);
  Bytes twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  cases.push_back({"new repeats old twice", once, twice, 64});
  return cases;
}

}  // namespace

// Whole, and in chunks that cut through changed and unchanged stretches
// alike (the seek and the zero run that go on from one chunk into the next).
TEST(DeltaDiff, PatchesRebuildTheNewBytesAndFindSharedData) {
  for (const DiffCase &c : DiffCases()) {
    for (uint32_t chunk : {0u, 7001u, 65536u}) {
      SCOPED_TRACE(std::string(c.what) + ", chunk " + std::to_string(chunk));
      Bytes patch = chunk ? Diff(c.old, c.neu, Chunked(2, chunk)) : Diff(c.old, c.neu);
      int result = -1;
      Bytes rebuilt = Apply(c.old, patch, &result);
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(rebuilt == c.neu) << "rebuilt " << rebuilt.size() << " of " << c.neu.size() << " bytes";
      std::vector<uint32_t> sizes = StreamSizes(patch);
      ASSERT_EQ(sizes.size(), 6u);
      // Each chunk may start with literal bytes before its first match.
      size_t chunks = chunk ? c.neu.size() / chunk + 1 : 1;
      EXPECT_LE(sizes[kStreamExtraBytes], c.maxExtra * chunks);
    }
  }
}

// The chunks are cut by size, never by the number of threads.
TEST(DeltaDiff, OneAndTwoThreadsGiveTheSamePatch) {
  Bytes old = Wordy(300000, 13), neu = old;
  neu.insert(neu.begin() + 5000, 700, 'x');
  for (size_t i = 100000; i < neu.size(); i += 301) neu[i] ^= 4;
  Bytes one = Diff(old, neu, Chunked(1, 20000));
  EXPECT_TRUE(one == Diff(old, neu, Chunked(2, 20000)));
  EXPECT_TRUE(one == Diff(old, neu, Chunked(3, 20000)));
}

TEST(DeltaDiff, HeaderStatesSizesAndTheAppliersTag) {
  Bytes old = Random(1000, 8), neu = Random(700, 9);
  Bytes patch = Diff(old, neu);
  ByteReader r;
  ReaderInit(&r, patch.data(), static_cast<uint32_t>(patch.size()));
  DeltaPatchHeader h;
  ASSERT_TRUE(ReadDeltaPatchHeader(&r, &h));
  EXPECT_EQ(memcmp(h.tag, "GBSDIF42", 8), 0);
  EXPECT_EQ(h.oldSize, 1000u);
  EXPECT_EQ(h.newSize, 700u);
  int result = -1;
  Bytes longer = old;
  longer.push_back(0);
  Apply(longer, patch, &result);
  EXPECT_EQ(result, kResultPayloadFormat);  // made for another old size
}

TEST(DeltaDiff, SameInputsGiveTheSamePatch) {
  Bytes old = Wordy(100000, 10), neu = Wordy(120000, 11);
  EXPECT_TRUE(Diff(old, neu) == Diff(old, neu));
}

// Many stretches that each match a few bytes worse than another old place
// once made the search revisit the same long match at every byte.
TEST(DeltaDiff, NearlyMatchingLongRunsStayFast) {
  Bytes old = Random(400000, 12);
  Bytes copy(old.begin(), old.begin() + 200000);
  old.insert(old.end(), copy.begin(), copy.end());  // the first half twice
  Bytes neu(copy);
  for (size_t i = 0; i < neu.size(); i += 5000) neu[i] ^= 1;
  int result = -1;
  Bytes rebuilt = Apply(old, Diff(old, neu), &result);
  EXPECT_TRUE(rebuilt == neu);
}

// A stretch of 20 new bytes that only a new alignment matches: taken when
// the seek to it is short, left as differences when the seek would cost
// more than the bytes it saves.
TEST(DeltaDiff, AShortMatchIsWorthASwitchOnlyWhenItsSeekIsShort) {
  struct Case {
    uint32_t distance;  // how far on in the old bytes the stretch comes from
    bool switches;
  };
  const Case cases[] = {{40, true}, {3000, true}, {20000, false}};
  Bytes old = Random(65536, 14);
  for (const Case &c : cases) {
    SCOPED_TRACE("distance " + std::to_string(c.distance));
    Bytes neu = old;
    memcpy(&neu[30000], &old[30000 + c.distance], 20);
    Bytes patch = Diff(old, neu);
    int result = -1;
    EXPECT_TRUE(Apply(old, patch, &result) == neu);
    std::vector<uint32_t> sizes = StreamSizes(patch);
    ASSERT_EQ(sizes.size(), 6u);
    uint32_t unmatched = sizes[kStreamDiffBytes] + sizes[kStreamExtraBytes];
    if (c.switches) {
      EXPECT_LE(unmatched, 2u);
    } else {
      EXPECT_GE(unmatched, 16u);
    }
  }
}

// The zero-run stream: one count before the first copied byte, one after
// every non-zero difference byte, the last one counting the trailing zeros.
TEST(PatchWriter, ZeroRunsMatchWhatTheApplierReads) {
  struct Step {
    Bytes oldBytes, newBytes, extra;
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
  };
  Bytes zeros8(8, 0);
  std::vector<Case> cases = {
      {"no steps", {}},
      {"literal only", {{{}, {}, {1, 2, 3}}}},
      {"all differences zero", {{{1, 2, 3}, {1, 2, 3}, {}}, {{1, 2, 3}, {1, 2, 3}, {9}}}},
      {"first byte differs", {{{1, 2, 3}, {2, 2, 3}, {}}}},
      {"last byte differs", {{{1, 2, 3}, {1, 2, 4}, {}}}},
      {"differences across steps", {{{1, 2}, {1, 3}, {7}}, {{1, 2}, {0, 2}, {}}}},
      {"wrapping difference", {{{0xFF, 0x10}, {0x01, 0x10}, {}}}},
      {"every byte differs", {{zeros8, Bytes(8, 0x80), {}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes old, expected;
    PatchWriter w;
    PatchWriterInit(&w);
    for (const Step &s : c.steps) {
      old.insert(old.end(), s.oldBytes.begin(), s.oldBytes.end());
      expected.insert(expected.end(), s.newBytes.begin(), s.newBytes.end());
      expected.insert(expected.end(), s.extra.begin(), s.extra.end());
    }
    // The old bytes of the steps lie back to back, so every seek is 0.
    for (const Step &s : c.steps)
      PatchWriteStep(&w, s.oldBytes.data(), s.newBytes.data(), static_cast<uint32_t>(s.oldBytes.size()),
                     s.extra.data(), static_cast<uint32_t>(s.extra.size()), 0);
    Bytes patch;
    PatchWriterFinish(&w, old.data(), static_cast<uint32_t>(old.size()), static_cast<uint32_t>(expected.size()),
                      &patch);
    int result = -1;
    EXPECT_TRUE(Apply(old, patch, &result) == expected);
    EXPECT_EQ(result, 0);
  }
}
