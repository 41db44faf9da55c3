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
  uint32_t kind, length;
};
struct Parts {
  uint32_t oldSize, newSize;
  std::vector<Region> regions;
  Bytes alignment, stream;
};

Bytes Write(const Parts &p) {
  Bytes out(kRegionPatchTag, kRegionPatchTag + 8);
  out.push_back(0);  // no maps
  AppendVarint(&out, p.oldSize);
  AppendVarint(&out, p.newSize);
  AppendVarint(&out, static_cast<uint32_t>(p.regions.size()));
  for (const Region &g : p.regions) {
    AppendVarint(&out, g.kind);
    AppendVarint(&out, g.length);
  }
  AppendVarint(&out, static_cast<uint32_t>(p.alignment.size()));
  out.insert(out.end(), p.alignment.begin(), p.alignment.end());
  out.insert(out.end(), p.stream.begin(), p.stream.end());
  return out;
}

// Applies as the extraction does: the old bytes in a block with room for
// what the patch decodes behind them.
int Apply(const Bytes &old, const Bytes &patch, Bytes *made) {
  ByteReader r;
  ReaderInit(&r, patch.data(), static_cast<uint32_t>(patch.size()));
  GrowBuffer block, out;
  GrowInit(&block);
  GrowInit(&out);
  uint32_t behind = NewBytesBehindOld(r);
  if (behind > 0 && behind < (64u << 20)) EXPECT_TRUE(GrowReserve(&block, static_cast<uint32_t>(old.size()) + behind));
  EXPECT_TRUE(old.empty() || GrowAppend(&block, old.data(), static_cast<uint32_t>(old.size())));
  ByteReader m;
  int result = ApplyPatchOfAnyKind(&block, &r, &out, &m);
  made->assign(m.begin, m.end);
  GrowRelease(&block);
  GrowRelease(&out);
  return result;
}

// Old text; the new bytes: an edited copy of the old front (aligned), text
// that takes from the old back in another order (coded), the old front once
// more (aligned) and more such text (coded).
struct Fixture {
  Bytes old, neu;
  Parts parts;
  Fixture() {
    std::mt19937 rng(11);
    old = Text(&rng, 20000);
    Bytes front(old.begin(), old.begin() + 8000), middle[2];
    front[100] ^= 1;
    front[5000] = 'X';
    for (Bytes &m : middle) {
      for (int i = 0; i < 15; i++) {
        size_t at = 8000 + rng() % 11000;
        m.insert(m.end(), old.begin() + static_cast<long>(at), old.begin() + static_cast<long>(at + 200 + rng() % 400));
        Bytes fresh = Text(&rng, 50);
        m.insert(m.end(), fresh.begin(), fresh.end());
      }
    }
    for (const Bytes *b : {&front, &middle[0], &front, &middle[1]}) neu.insert(neu.end(), b->begin(), b->end());
    Bytes alignedBytes = front, codedBytes = middle[0];
    alignedBytes.insert(alignedBytes.end(), front.begin(), front.end());
    codedBytes.insert(codedBytes.end(), middle[1].begin(), middle[1].end());
    parts.oldSize = static_cast<uint32_t>(old.size());
    parts.newSize = static_cast<uint32_t>(neu.size());
    uint32_t f = static_cast<uint32_t>(front.size());
    parts.regions = {{kRegionAligned, f},
                     {kRegionCoded, static_cast<uint32_t>(middle[0].size())},
                     {kRegionAligned, f},
                     {kRegionCoded, static_cast<uint32_t>(middle[1].size())}};
    EXPECT_EQ(MakeDeltaPatch(old.data(), parts.oldSize, alignedBytes.data(), 2 * f, DefaultDiffSettings(), nullptr,
                             &parts.alignment),
              kDiffOk);
    EXPECT_EQ(AppendDictionaryStream(old.data(), parts.oldSize, codedBytes.data(),
                                     static_cast<uint32_t>(codedBytes.size()), DefaultDictionarySettings(),
                                     &parts.stream),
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
      {"unknown kind", [](Parts *p, Bytes *) { p->regions[0].kind = 2; }, kResultPayloadFormat, false},
      {"alignment for other bytes", [](Parts *p, Bytes *) { std::swap(p->regions[0].kind, p->regions[1].kind); },
       kResultPayloadFormat, false},
      {"a region past the block limit",
       [](Parts *p, Bytes *) {
         p->regions[1].length += 0x80000000u;
         p->regions[3].length -= 0x80000000u;
       },
       kResultPayloadFormat, false},
      {"new size past the block limit", [](Parts *p, Bytes *) { p->newSize = kMaxBlockSize + 1u; },
       kResultOutOfMemory, false},
      {"coded bytes past the block limit beside the old ones",
       [](Parts *p, Bytes *) {
         p->newSize = kMaxBlockSize - 100;
         p->regions[3].length = p->newSize - p->regions[0].length * 2 - p->regions[1].length;
       },
       kResultOutOfMemory, false},
      {"stream properties missing", [](Parts *p, Bytes *) { p->stream.resize(3); }, kResultPayloadUndecodable,
       false},
      {"stream damaged", [](Parts *p, Bytes *) { p->stream[p->stream.size() / 2] ^= 0x55; }, 0, false},
      {"stream cut short", [](Parts *p, Bytes *) { p->stream.resize(p->stream.size() / 2); }, 0, false},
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

// Cut in its header, list or alignment patch, the patch is refused; cut in
// its stream, it makes other bytes.
TEST(RegionPatch, CutShortAnywhereIsRefusedOrMakesOtherBytes) {
  Fixture f;
  Bytes patch = Write(f.parts);
  for (size_t keep = 0; keep < patch.size(); keep += keep < 64 ? 1 : 97) {
    Bytes cut(patch.begin(), patch.begin() + keep), made;
    int result = Apply(f.old, cut, &made);
    EXPECT_TRUE(result == kResultPayloadUndecodable || result == kResultPayloadFormat || (result == 0 && made != f.neu))
        << keep;
  }
}

TEST(RegionPatch, NoRegionsMakeNoBytes) {
  Parts p = {5, 0, {}, {}, {}};
  Bytes old = {1, 2, 3, 4, 5}, made = {9};
  ASSERT_EQ(MakeDeltaPatch(old.data(), 5, nullptr, 0, DefaultDiffSettings(), nullptr, &p.alignment), kDiffOk);
  EXPECT_EQ(Apply(old, Write(p), &made), 0);
  EXPECT_TRUE(made.empty());
}

}  // namespace
