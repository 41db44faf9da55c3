// The executable image finder, the prediction of references and the
// "QNPEREF1" applier on images made by pe_test_images.h and on damaged ones.
// Each image sits in a buffer of exactly its size, so that a read past its
// end shows under the sanitizers.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>

#include "common/result_codes.h"
#include "payload/delta/delta_patch.h"
#include "payload/delta/pe_image.h"
#include "payload/delta/pe_patch.h"
#include "payload/delta/pe_predict.h"
#include "payload/format/byte_reader.h"
#include "pe_test_images.h"

using namespace pe_test;

namespace {

// Fixed seeds give each width the same program on every run.
Program SmallProgram(bool wide) {
  std::mt19937 rng(wide ? 7 : 8);
  return RandomProgram(&rng, wide, 12);
}

// Each search restarts at the end of the previous image, start + extent, so nested "MZ" bytes
// inside an image are not counted.
uint32_t CountImages(const Bytes &bytes) {
  uint32_t count = 0;
  PeImage image;
  for (uint32_t from = 0; FindNextImage(bytes.data(), static_cast<uint32_t>(bytes.size()), from, &image);
       from = image.start + image.extent)
    count++;
  return count;
}

struct Counted {
  uint32_t relative = 0, absolute = 0;
};

// Only the first image's references are counted. The Counted is passed as the context pointer
// because the visitor is a plain callback with no captures.
Counted CountReferences(const Bytes &bytes) {
  Counted c;
  PeImage image;
  if (!FindNextImage(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &image)) return c;
  VisitReferences(bytes.data(), image, [](void *context, const PeReference &ref) {
    Counted *c = static_cast<Counted *>(context);
    (ref.relative ? c->relative : c->absolute)++;
  }, &c);
  return c;
}

// Gives the counts the builder should produce. For relative it counts ops that are neither
// absolute loads nor filler. For absolute it counts absolute loads plus every entry of p.pointers.
uint32_t ReferencesIn(const Program &p, bool relative) {
  uint32_t n = relative ? 0 : static_cast<uint32_t>(p.pointers.size());
  for (const auto &f : p.functions)
    for (const Op &op : f)
      if ((op.kind == kAbsoluteLoad) != relative && op.kind != kFiller) n++;
  return n;
}

TEST(PeImage, FindsBothKindsBetweenOtherBytesWithTheirExtent) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "PE32+" : "PE32");
    Bytes image = Build(SmallProgram(wide));
    // The 'Z' at 50 makes an "MZ" pair at 49 that is no image. The trailing "MZ" with zeros is no
    // image either.
    Bytes sequence(100, 'M');  // an "MZ" that is no image, and M bytes
    sequence[50] = 'Z';
    sequence.insert(sequence.end(), image.begin(), image.end());
    sequence.insert(sequence.end(), {'M', 'Z', 0, 0});
    PeImage found;
    ASSERT_TRUE(FindNextImage(sequence.data(), static_cast<uint32_t>(sequence.size()), 0, &found));
    EXPECT_EQ(found.start, 100u);
    EXPECT_EQ(found.extent, image.size());
    EXPECT_EQ(found.wide, wide);
    EXPECT_EQ(found.sectionCount, 3u);
    // Searching from one byte past the image start must skip both the image itself and the
    // trailing "MZ".
    EXPECT_FALSE(FindNextImage(sequence.data(), static_cast<uint32_t>(sequence.size()), 101, &found));
  }
}

TEST(PeImage, FindsEveryReferenceTheProgramHas) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "PE32+" : "PE32");
    Program p = SmallProgram(wide);
    Counted c = CountReferences(Build(p));
    EXPECT_EQ(c.relative, ReferencesIn(p, true));
    EXPECT_EQ(c.absolute, ReferencesIn(p, false));
  }
}

// Damaged headers: the image is refused, or found and then walked without
// a read outside the bytes.
TEST(PeImage, DamagedHeaders) {
  Bytes good = Build(SmallProgram(false));
  // Offsets in the built PE32 image: the COFF header follows the signature at 0x80, the optional
  // header follows the 20-byte COFF header, and the section table follows the 224-byte optional
  // header.
  const size_t coff = 0x84, opt = 0x98, table = opt + 224;
  struct Case {
    const char *what;
    std::function<void(Bytes *)> damage;
    // Whether FindNextImage should still accept the damaged bytes.
    bool found;
  } cases[] = {
      {"e_lfanew far out", [](Bytes *b) { Poke(b, 0x3C, 0xFFFFFFF0u, 4); }, false},
      {"e_lfanew past the end", [](Bytes *b) { Poke(b, 0x3C, static_cast<uint32_t>(b->size()) - 4, 4); }, false},
      {"no PE signature", [](Bytes *b) { (*b)[0x81] = 'X'; }, false},
      {"no sections", [&](Bytes *b) { Poke(b, coff + 2, 0, 2); }, false},
      {"huge section count", [&](Bytes *b) { Poke(b, coff + 2, 0xFFFF, 2); }, false},
      {"section table past the end", [&](Bytes *b) { b->resize(table + 2 * 40); }, false},
      {"optional header too small", [&](Bytes *b) { Poke(b, coff + 16, 90, 2); }, false},
      {"unknown optional magic", [&](Bytes *b) { Poke(b, opt, 0x107, 2); }, false},
      {"image size 0", [&](Bytes *b) { Poke(b, opt + 56, 0, 4); }, false},
      {"sections past the end, clipped", [&](Bytes *b) { Poke(b, table + 40 + 16, 0x7FFFFFFF, 4); }, true},
      {"raw offset past the end", [&](Bytes *b) { Poke(b, table + 20, 0xFFFFFF00u, 4); }, true},
      {"headers larger than the file", [&](Bytes *b) { Poke(b, opt + 60, 0xFFFFFFFFu, 4); }, true},
      {"reloc directory out of the image", [&](Bytes *b) { Poke(b, opt + 96 + 40, 0xFFFFFFF0u, 4); }, true},
      {"reloc size huge", [&](Bytes *b) { Poke(b, opt + 96 + 44, 0xFFFFFFF0u, 4); }, true},
      {"truncated in .text", [](Bytes *b) { b->resize(0x500); }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    c.damage(&b);
    // Rebuilding from the range gives storage of just the image's bytes, so a read past its end
    // shows under the sanitizers.
    Bytes exact(b.begin(), b.end());
    PeImage image;
    bool found = FindNextImage(exact.data(), static_cast<uint32_t>(exact.size()), 0, &image);
    EXPECT_EQ(found, c.found);
    if (!found) continue;
    EXPECT_LE(uint64_t(image.start) + image.extent, exact.size());
    // One step at RVA 0 with delta 0x40 makes PredictImage walk and rewrite the damaged image. Its
    // result is not checked, only that it stays inside the bytes.
    std::vector<PeMapStep> steps = {{0, 0x40}};
    PredictImage(exact.data(), image, {0x20000000, steps.data(), 1});
  }
  // Any image found in a truncated prefix must report an extent that fits in the prefix.
  for (size_t cut = 0; cut < 0x420; cut += 7) {  // every prefix through the headers
    Bytes prefix(good.begin(), good.begin() + cut);
    PeImage image;
    if (FindNextImage(prefix.data(), static_cast<uint32_t>(prefix.size()), 0, &image))
      EXPECT_LE(image.extent, prefix.size());
  }
}

// Offset of the image's relocation table.
uint32_t RelocTableAt(const Bytes &b) {
  // Each relocation block starts with 8 bytes, its page RVA and then its block size, so the size
  // field sits at at + 4.
  PeImage image;
  uint32_t at = 0;
  EXPECT_TRUE(FindNextImage(b.data(), static_cast<uint32_t>(b.size()), 0, &image));
  EXPECT_TRUE(RvaToOffset(b.data(), image, image.relocRva, 8, &at));
  return at;
}

TEST(PeImage, RelocationBlocksOfBadSizesEndTheTable) {
  Program p = SmallProgram(false);
  Bytes good = Build(p);
  uint32_t at = RelocTableAt(good);
  // Each size is either too small to hold the 8-byte block header or too large for the table, and
  // each must stop the walk before any relocation is read.
  for (uint32_t size : {0u, 4u, 7u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
    SCOPED_TRACE(size);
    Bytes b = good;
    Poke(&b, at + 4, size, 4);
    Counted c = CountReferences(b);
    EXPECT_EQ(c.absolute, 0u);
    EXPECT_EQ(c.relative, ReferencesIn(p, true));  // no relocations to skip: every candidate is seen
  }
}

// Bytes of the image of p, with the old base left in its header: the base
// field is no reference, so the prediction leaves it to the inner patch.
Bytes BuildRebased(const Program &p, uint64_t oldBase) {
  // The image-base field lies in the optional header: 8 bytes at offset 24 for PE32+, or 4 bytes
  // at offset 28 for PE32.
  Bytes b = Build(p);
  Poke(&b, 0x98 + (p.wide ? 24 : 28), oldBase, p.wide ? 8 : 4);
  return b;
}

// The image base moves by 0x10000: with a map of no moves the prediction
// gives every reference of the rebased image exactly.
TEST(PredictImage, AUniformMoveIsPredictedExactly) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "PE32+" : "PE32");
    Program p = SmallProgram(wide);
    Bytes old = Build(p);
    PeImage image;
    ASSERT_TRUE(FindNextImage(old.data(), static_cast<uint32_t>(old.size()), 0, &image));
    uint64_t newBase = p.imageBase + 0x10000;
    // A single step at RVA 0 with delta 0 maps every address unmoved, so only the new base changes
    // the references.
    std::vector<PeMapStep> steps = {{0, 0}};
    PredictImage(old.data(), image, {newBase, steps.data(), 1});
    uint64_t oldBase = p.imageBase;
    p.imageBase = newBase;
    // PredictImage rewrites old in place, so old is compared directly with the rebased build.
    EXPECT_TRUE(old == BuildRebased(p, oldBase));
  }
}

TEST(MapDelta, StepsHoldUpToTheNext) {
  // A step's delta holds from its RVA up to the next step's RVA. Addresses below the first step
  // are unmapped, and the last step holds through 0xFFFFFFFF.
  std::vector<PeMapStep> steps = {{0x1000, 5}, {0x2000, -3}, {0x2001, 9}};
  PeAddressMap map = {0, steps.data(), 3};
  struct {
    uint32_t rva;
    bool mapped;
    int32_t delta;
  } cases[] = {{0, false, 0}, {0xFFF, false, 0}, {0x1000, true, 5}, {0x1FFF, true, 5},
               {0x2000, true, -3}, {0x2001, true, 9}, {0xFFFFFFFF, true, 9}};
  for (const auto &c : cases) {
    int32_t delta = 0;
    EXPECT_EQ(MapDelta(map, c.rva, &delta), c.mapped) << c.rva;
    if (c.mapped) EXPECT_EQ(delta, c.delta) << c.rva;
  }
}

// ---- The applier ----------------------------------------------------------

void PutVarint(Bytes *b, uint32_t v) {
  // A 32-bit value needs at most five varint bytes.
  uint8_t enc[5];
  int n = EncodeVarint(v, enc);
  b->insert(b->end(), enc, enc + n);
}

// A "GBSDIF42" patch that copies the old bytes unchanged.
Bytes IdentityPatch(uint32_t size) {
  // The copy and zero-run streams both get size, with no extra bytes and no seeks. After the tag
  // come the varints size, 0, size, the stream-set version and the stream count, then each
  // stream's length, then the streams in order.
  Bytes streams[kDeltaStreamCount];
  PutVarint(&streams[kStreamCopyCounts], size);
  PutVarint(&streams[kStreamExtraCounts], 0);
  PutVarint(&streams[kStreamSeeks], 0);
  PutVarint(&streams[kStreamZeroRuns], size);
  Bytes b(kDeltaPatchTag, kDeltaPatchTag + 8);
  for (uint32_t v : {size, 0u, size, kStreamSetVersion, uint32_t(kDeltaStreamCount)}) PutVarint(&b, v);
  for (const Bytes &s : streams) PutVarint(&b, static_cast<uint32_t>(s.size()));
  for (const Bytes &s : streams) b.insert(b.end(), s.begin(), s.end());
  return b;
}

// Maps: per image (skipped, base, steps as (rise, zigzag delta) pairs).
struct MapSpec {
  uint32_t skipped;
  uint64_t base;
  std::vector<std::pair<uint32_t, uint32_t>> steps;
};

// Writes the tag and the map count. Each map then gives its skipped count, its base as two 32-bit
// varints (low half first), its step count and its step pairs. The inner patch follows unchanged.
Bytes PredictingPatch(const std::vector<MapSpec> &maps, const Bytes &inner) {
  Bytes b(kPePatchTag, kPePatchTag + 8);
  PutVarint(&b, static_cast<uint32_t>(maps.size()));
  for (const MapSpec &m : maps) {
    PutVarint(&b, m.skipped);
    PutVarint(&b, static_cast<uint32_t>(m.base));
    PutVarint(&b, static_cast<uint32_t>(m.base >> 32));
    PutVarint(&b, static_cast<uint32_t>(m.steps.size()));
    for (auto s : m.steps) {
      PutVarint(&b, s.first);
      PutVarint(&b, s.second);
    }
  }
  b.insert(b.end(), inner.begin(), inner.end());
  return b;
}

// old is passed as mutable because prediction rewrites it in place. The output bytes are copied
// out even when the code reports an error.
int Apply(Bytes *old, const Bytes &patch, Bytes *result) {
  ByteReader r;
  ReaderInit(&r, patch.data(), static_cast<uint32_t>(patch.size()));
  GrowBuffer out;
  GrowInit(&out);
  int code = ApplyPatchOfAnyKind(old->data(), static_cast<uint32_t>(old->size()), &r, &out);
  result->assign(out.data, out.data + out.size);
  GrowRelease(&out);
  return code;
}

// Two images in a row; the second is mapped by its base alone, so the
// result is the first image unchanged and the second rebased.
TEST(ApplyPatchOfAnyKind, PredictsTheImageItNames) {
  Program a = SmallProgram(false), b = SmallProgram(true);
  Bytes old = Build(a), second = Build(b);
  old.insert(old.end(), second.begin(), second.end());
  uint64_t oldBase = b.imageBase;
  // Moving the base past 32 bits exercises the high half of the base in the map.
  b.imageBase += 0x7000000000ull;
  Bytes expected = Build(a), rebased = BuildRebased(b, oldBase);
  expected.insert(expected.end(), rebased.begin(), rebased.end());
  Bytes result;
  uint32_t size = static_cast<uint32_t>(old.size());
  // skipped 1 passes over the first image, so only the second is predicted, with one unmoving
  // step. The inner identity patch then copies the predicted bytes through.
  EXPECT_EQ(Apply(&old, PredictingPatch({{1, b.imageBase, {{0, 0}}}}, IdentityPatch(size)), &result), 0);
  EXPECT_TRUE(result == expected);
}

TEST(ApplyPatchOfAnyKind, DamagedPatches) {
  Bytes image = Build(SmallProgram(true));
  uint32_t size = static_cast<uint32_t>(image.size());
  Bytes inner = IdentityPatch(size);
  Bytes wrongTag = inner;
  wrongTag[7] = '3';
  // Dropping the last byte cuts off the final step's zigzag varint, and no inner patch follows.
  Bytes truncated = PredictingPatch({{0, 1, {{0, 0}, {5, 2}}}}, {});
  truncated.resize(truncated.size() - 1);
  Bytes hugeCount(kPePatchTag, kPePatchTag + 8);
  // Map count 1, skipped 0, base halves 1 and 0, then a step count far beyond the bytes that
  // follow.
  for (uint32_t v : {1u, 0u, 1u, 0u, 0xFFFFFFFFu}) PutVarint(&hugeCount, v);
  hugeCount.insert(hugeCount.end(), inner.begin(), inner.end());
  // Step rises add up, so a second rise of 0 does not rise, and 0xFFFFFFF0 plus 0x20 passes 2^32.
  struct Case {
    const char *what;
    Bytes patch;
    int result;
  } cases[] = {
      {"a plain patch passes through", inner, 0},
      {"no image to map", PredictingPatch({{1, 1, {{0, 0}}}}, inner), kResultPayloadFormat},
      {"no steps", PredictingPatch({{0, 1, {}}}, inner), kResultPayloadUndecodable},
      {"a step that does not rise", PredictingPatch({{0, 1, {{0x1000, 0}, {0, 2}}}}, inner),
       kResultPayloadUndecodable},
      {"steps past 4 GiB", PredictingPatch({{0, 1, {{0xFFFFFFF0u, 0}, {0x20, 2}}}}, inner),
       kResultPayloadUndecodable},
      {"maps cut short", truncated, kResultPayloadUndecodable},
      {"a step count larger than the patch", hugeCount, kResultPayloadUndecodable},
      {"inner patch of another tag", PredictingPatch({{0, 1, {{0, 0}}}}, wrongTag), kResultPayloadFormat},
      {"inner patch of another old size", PredictingPatch({{0, 1, {{0, 0}}}}, IdentityPatch(size - 1)),
       kResultPayloadFormat},
      {"the tag alone", Bytes(kPePatchTag, kPePatchTag + 8), kResultPayloadUndecodable},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes old = image, result;
    EXPECT_EQ(Apply(&old, c.patch, &result), c.result);
    if (c.result == 0) EXPECT_TRUE(result == image);
    // A patch refused before its maps are used leaves the old bytes alone.
    if (c.result != 0 && c.result != kResultPayloadFormat) EXPECT_TRUE(old == image);
  }
}

}  // namespace
