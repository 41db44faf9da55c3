// The region patch: regions aligned with the old bytes and regions coded
// with a stretch of them as dictionary, in one patch the installer applies
// with every damage ending in a result code, never outside its buffers.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <random>

#include "common/result_codes.h"
#include "delta/delta_diff.h"
#include "delta/dict_delta.h"
#include "delta/region_delta.h"
#include "io/varint.h"
#include "payload/delta/patch_kinds.h"
#include "payload/delta/region_patch.h"
#include "payload/format/block_alloc.h"
#include "payload/format/byte_reader.h"
#include "payload/format/grow_buffer.h"

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Text(std::mt19937 *rng, size_t size) {
  static const char *const kWords[] = {"open ", "close ", "read ", "write ", "seek\n", "map ", "0x40 ", "[ebp] "};
  Bytes out;
  while (out.size() < size) {
    const char *w = kWords[(*rng)() % 8];
    out.insert(out.end(), w, w + strlen(w));
    if ((*rng)() % 9 == 0) out.push_back(static_cast<uint8_t>((*rng)()));
  }
  out.resize(size);
  return out;
}

// A patch written field by field, so that each field can be spoiled.
struct Region {
  uint32_t kind, length, dictStart, dictLength;
};
struct Parts {
  uint32_t oldSize, newSize;
  std::vector<Region> regions;
  Bytes alignment;
  std::vector<Bytes> streams;
  Bytes trailing;
};

Bytes Write(const Parts &p) {
  Bytes out(kRegionPatchTag, kRegionPatchTag + 8);
  out.push_back(0);  // no maps
  AppendVarint(&out, p.oldSize);
  AppendVarint(&out, p.newSize);
  AppendVarint(&out, static_cast<uint32_t>(p.regions.size()));
  size_t stream = 0;
  for (const Region &g : p.regions) {
    AppendVarint(&out, g.kind);
    AppendVarint(&out, g.length);
    if (g.kind != kRegionCoded) continue;
    AppendVarint(&out, g.dictStart);
    AppendVarint(&out, g.dictLength);
    AppendVarint(&out, static_cast<uint32_t>(p.streams[stream++].size()));
  }
  AppendVarint(&out, static_cast<uint32_t>(p.alignment.size()));
  out.insert(out.end(), p.alignment.begin(), p.alignment.end());
  for (const Bytes &s : p.streams) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), p.trailing.begin(), p.trailing.end());
  return out;
}

int Apply(const Bytes &old, const Bytes &patch, Bytes *made) {
  ByteReader r;
  ReaderInit(&r, patch.data(), static_cast<uint32_t>(patch.size()));
  GrowBuffer block, out;
  GrowInit(&block);
  GrowInit(&out);
  EXPECT_TRUE(old.empty() || GrowAppend(&block, old.data(), static_cast<uint32_t>(old.size())));
  ByteReader m;
  int result = ApplyPatchOfAnyKind(&block, &r, &out, &m);
  made->assign(m.begin, m.end);
  GrowRelease(&block);
  GrowRelease(&out);
  return result;
}

// Old text; the new bytes: an edited copy of the old front (aligned), text
// that takes from the old back in another order (coded with the old back as
// dictionary), and the old front once more (aligned).
struct Fixture {
  Bytes old, neu, front, middle;
  Parts parts;
  Fixture() {
    std::mt19937 rng(11);
    old = Text(&rng, 20000);
    front.assign(old.begin(), old.begin() + 8000);
    front[100] ^= 1;
    front[5000] = 'X';
    for (int i = 0; i < 30; i++) {
      size_t at = 8000 + rng() % 11000;
      middle.insert(middle.end(), old.begin() + at, old.begin() + at + 200 + rng() % 400);
      Bytes fresh = Text(&rng, 50);
      middle.insert(middle.end(), fresh.begin(), fresh.end());
    }
    neu = front;
    neu.insert(neu.end(), middle.begin(), middle.end());
    neu.insert(neu.end(), front.begin(), front.end());
    Bytes alignedBytes = front;
    alignedBytes.insert(alignedBytes.end(), front.begin(), front.end());
    parts.oldSize = static_cast<uint32_t>(old.size());
    parts.newSize = static_cast<uint32_t>(neu.size());
    uint32_t f = static_cast<uint32_t>(front.size()), m = static_cast<uint32_t>(middle.size());
    parts.regions = {{kRegionAligned, f, 0, 0}, {kRegionCoded, m, 8000, 12000}, {kRegionAligned, f, 0, 0}};
    EXPECT_EQ(MakeDeltaPatch(old.data(), parts.oldSize, alignedBytes.data(), 2 * f, DefaultDiffSettings(), nullptr,
                             &parts.alignment),
              kDiffOk);
    parts.streams.emplace_back();
    EXPECT_EQ(AppendDictionaryStream(old.data() + 8000, 12000, middle.data(), m, DefaultDictionarySettings(),
                                     &parts.streams[0]),
              kDictionaryOk);
  }
};

struct Damage {
  const char *name;
  std::function<void(Parts *, Bytes *old)> spoil;
  int result;
  bool made;  // the new bytes come out right
};

TEST(RegionPatch, AppliesAsMadeAndEndsEveryDamageWithAResultCode) {
  const Damage kDamages[] = {
      {"as made", [](Parts *, Bytes *) {}, 0, true},
      {"old one byte longer", [](Parts *, Bytes *old) { old->push_back(0); }, kResultPayloadFormat, false},
      {"regions short of the new size", [](Parts *p, Bytes *) { p->newSize++; }, kResultPayloadFormat, false},
      {"dictionary past the old bytes", [](Parts *p, Bytes *) { p->regions[1].dictStart = p->oldSize - 10; },
       kResultPayloadFormat, false},
      {"unknown kind", [](Parts *p, Bytes *) { p->regions[0].kind = 2; }, kResultPayloadFormat, false},
      {"alignment for other bytes", [](Parts *p, Bytes *) { std::swap(p->regions[0].kind, p->regions[1].kind); },
       kResultPayloadFormat, false},
      {"new size past the block limit",
       [](Parts *p, Bytes *) {
         p->newSize = kMaxBlockSize + 1u;
         p->regions[1].length = kMaxBlockSize + 1u - 2 * p->regions[0].length;
       },
       kResultOutOfMemory, false},
      {"stream properties missing", [](Parts *p, Bytes *) { p->streams[0].resize(3); }, kResultPayloadUndecodable,
       false},
      {"byte behind the streams", [](Parts *p, Bytes *) { p->trailing = {0}; }, kResultPayloadUndecodable, false},
      {"stream damaged", [](Parts *p, Bytes *) { p->streams[0][p->streams[0].size() / 2] ^= 0x55; }, 0, false},
      {"stream cut short", [](Parts *p, Bytes *) { p->streams[0].resize(p->streams[0].size() / 2); }, 0, false},
      {"alignment cut short", [](Parts *p, Bytes *) { p->alignment.pop_back(); }, 0, false},
  };
  for (const Damage &d : kDamages) {
    SCOPED_TRACE(d.name);
    Fixture f;
    d.spoil(&f.parts, &f.old);
    Bytes made;
    EXPECT_EQ(Apply(f.old, Write(f.parts), &made), d.result);
    EXPECT_EQ(made == f.neu, d.made);
    if (d.result != 0) EXPECT_TRUE(made.empty());
  }
}

TEST(RegionPatch, CutShortAnywhereEndsWithAResultCode) {
  Fixture f;
  Bytes patch = Write(f.parts);
  for (size_t keep = 0; keep < patch.size(); keep += keep < 64 ? 1 : 97) {
    Bytes cut(patch.begin(), patch.begin() + keep), made;
    int result = Apply(f.old, cut, &made);
    EXPECT_TRUE(result == kResultPayloadUndecodable || result == kResultPayloadFormat) << keep;
  }
}

TEST(RegionPatch, NoRegionsMakeNoBytes) {
  Parts p = {5, 0, {}, {}, {}, {}};
  Bytes old = {1, 2, 3, 4, 5}, made = {9};
  ASSERT_EQ(MakeDeltaPatch(old.data(), 5, nullptr, 0, DefaultDiffSettings(), nullptr, &p.alignment), kDiffOk);
  EXPECT_EQ(Apply(old, Write(p), &made), 0);
  EXPECT_TRUE(made.empty());
}

}  // namespace
