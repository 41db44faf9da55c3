// The choice between the plain patch and the one that predicts executable
// images, checked by applying every patch with the installer's applier.
#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "delta/dict_delta.h"
#include "delta/pe_delta.h"
#include "delta/region_delta.h"
#include "io/varint.h"
#include "payload/delta/patch_kinds.h"
#include "payload/delta/pe_patch.h"
#include "payload/format/byte_reader.h"
#include "payload/format/grow_buffer.h"
#include "pe_test_images.h"

using namespace pe_test;

namespace {

struct Made {
  Bytes patch;
  PatchChoice choice;
};

Made Make(Bytes old, const Bytes &neu, bool predict) {
  Made m;
  EXPECT_EQ(MakeSmallerPatch(old.data(), static_cast<uint32_t>(old.size()), neu.data(),
                             static_cast<uint32_t>(neu.size()), DefaultDiffSettings(), predict, nullptr, &m.patch,
                             &m.choice),
            kDiffOk);
  return m;
}

// Applies a patch of any kind as the extraction does, the old bytes in a
// block of their own.
Bytes Apply(const Bytes &old, const Bytes &patch) {
  ByteReader r;
  ReaderInit(&r, patch.data(), static_cast<uint32_t>(patch.size()));
  GrowBuffer block, out;
  GrowInit(&block);
  GrowInit(&out);
  EXPECT_TRUE(GrowAppend(&block, old.data(), static_cast<uint32_t>(old.size())));
  ByteReader made;
  EXPECT_EQ(ApplyPatchOfAnyKind(&block, &r, &out, &made), 0);
  Bytes result(made.begin, made.end);
  GrowRelease(&block);
  GrowRelease(&out);
  return result;
}

bool Predicting(const Bytes &patch) { return patch.size() >= 8 && memcmp(patch.data(), kPePatchTag, 8) == 0; }

// Old and new sequences as an archive holds them: images between other
// files. Random programs, PE32 and PE32+, each changed by a few random edits
// (code inserted and removed, functions added, the data section grown,
// relocated pointers changed, the image base moved).
void RandomPair(int seed, Bytes *old, Bytes *neu) {
  std::mt19937 rng(static_cast<uint32_t>(seed));
  *old = Filler(&rng, 300);
  *neu = *old;
  for (int image = 0; image < 2; image++) {
    Program p = RandomProgram(&rng, (seed + image) % 2 == 1, 60 + rng() % 80);
    Bytes before = Build(p);
    int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; e++) RandomEdit(&rng, &p);
    if (rng() % 4 == 0) p.imageBase += 0x100000;
    Bytes after = Build(p);
    old->insert(old->end(), before.begin(), before.end());
    neu->insert(neu->end(), after.begin(), after.end());
    Bytes between = Filler(&rng, 50 + rng() % 200);
    old->insert(old->end(), between.begin(), between.end());
    neu->insert(neu->end(), between.begin(), between.end());
  }
}

// The same as entry sequences, as a delta compares trees: the pair as one
// file, beside a file that is edited, one rebuilt from pieces of its old
// version in another order with new bytes between, one that goes and one
// that comes, in an order that changes.
void RandomTrees(int seed, Bytes *old, Bytes *neu) {
  std::mt19937 rng(static_cast<uint32_t>(seed) * 7919u);
  Bytes pairOld, pairNew;
  RandomPair(seed, &pairOld, &pairNew);
  Bytes notes = Filler(&rng, 3000 + rng() % 4000), notesNew = notes;
  for (int e = 0; e < 4; e++) notesNew[rng() % notesNew.size()] ^= 0x21;
  notesNew.insert(notesNew.begin() + static_cast<long>(rng() % notesNew.size()), 60, 'n');
  Bytes data = Filler(&rng, 8000), dataNew;
  for (int piece = 0; piece < 24; piece++) {
    size_t at = rng() % 7000;
    dataNew.insert(dataNew.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 40 + rng() % 900));
    Bytes fresh = Filler(&rng, rng() % 40);
    dataNew.insert(dataNew.end(), fresh.begin(), fresh.end());
  }
  struct File {
    const char *name;
    const Bytes *bytes;
  };
  Bytes gone = Filler(&rng, 500), fresh = Filler(&rng, 700);
  std::vector<File> before = {{"client.bin", &pairOld}, {"notes.txt", &notes}, {"data.bin", &data}, {"gone.dat", &gone}};
  std::vector<File> after = {{"data.bin", &dataNew}, {"client.bin", &pairNew}, {"fresh.dat", &fresh}, {"notes.txt", &notesNew}};
  if (seed % 2) std::swap(after[0], after[3]);
  for (auto *side : {&before, &after}) {
    Bytes *out = side == &before ? old : neu;
    out->clear();
    for (const File &f : *side) {
      AppendVarint(out, static_cast<uint32_t>(strlen(f.name)));
      out->insert(out->end(), f.name, f.name + strlen(f.name));
      AppendVarint(out, static_cast<uint32_t>(f.bytes->size()));
      out->insert(out->end(), f.bytes->begin(), f.bytes->end());
    }
  }
}

TEST(MakeSmallerPatch, RandomImagesWithRandomEditsRoundTrip) {
  int predicted = 0;
  const int kRounds = 24;
  for (int seed = 0; seed < kRounds; seed++) {
    SCOPED_TRACE(seed);
    Bytes old, neu;
    RandomPair(seed, &old, &neu);
    Made plain = Make(old, neu, false), best = Make(old, neu, true);
    EXPECT_TRUE(Apply(old, best.patch) == neu);
    EXPECT_EQ(best.choice.imagesFound, 2u);
    EXPECT_LE(best.patch.size(), plain.patch.size());
    if (Predicting(best.patch)) {
      predicted++;
      EXPECT_LT(best.patch.size(), plain.patch.size());
    } else {
      EXPECT_TRUE(best.patch == plain.patch);
    }
  }
  // Edits that move code are what the prediction is for: most rounds use it.
  EXPECT_GE(predicted, kRounds / 2);
}

// Without images, or without asking, the patch is the plain one, byte for byte.
TEST(MakeSmallerPatch, PlainWhereThereIsNothingToPredict) {
  std::mt19937 rng(3);
  Bytes old = Filler(&rng, 20000), neu = old;
  neu.insert(neu.begin() + 5000, 40, 'x');
  Made plain = Make(old, neu, false), best = Make(old, neu, true);
  EXPECT_TRUE(best.patch == plain.patch);
  EXPECT_EQ(best.choice.imagesFound, 0u);

  Program p = RandomProgram(&rng, true, 80);
  Bytes image = Build(p);
  RandomEdit(&rng, &p);
  Made asked = Make(image, Build(p), false);
  EXPECT_FALSE(Predicting(asked.patch));
  EXPECT_EQ(asked.choice.predictedBytes, 0u);
}

// Every kind a delta may choose from, on random trees: the plain patch
// from the old bytes, the predicting one, the dictionary one and the one
// chosen file by file (from the old bytes predicted through the maps they
// carry) each give the new bytes exactly when applied to the old bytes as
// they were. The region patch is the same on one thread or two, and over
// the rounds files go each way.
TEST(PatchCandidates, EveryKindRoundTripsRandomImagesWithRandomEdits) {
  int mapped = 0;
  RegionChoice regions = {0, 0};
  for (int seed = 100; seed < 116; seed++) {
    SCOPED_TRACE(seed);
    Bytes old, neu;
    RandomTrees(seed, &old, &neu);
    std::vector<PatchRegion> files;
    ASSERT_TRUE(CutIntoFileRegions(neu.data(), static_cast<uint32_t>(neu.size()), &files));
    ASSERT_EQ(files.size(), 4u);
    Bytes predicted = old;
    PatchCandidates c;
    PatchChoice choice;
    ASSERT_EQ(MakePatchCandidates(predicted.data(), static_cast<uint32_t>(predicted.size()), neu.data(),
                                  static_cast<uint32_t>(neu.size()), DefaultDiffSettings(), true, nullptr, &c,
                                  &choice),
              kDiffOk);
    Bytes dictionary, mixed, again, alone;
    ASSERT_EQ(MakeDictionaryPatch(predicted.data(), static_cast<uint32_t>(predicted.size()), neu.data(),
                                  static_cast<uint32_t>(neu.size()), c.maps, DefaultDictionarySettings(), &alone),
              kDictionaryOk);
    RegionChoice choice2;
    for (unsigned threads : {2u, 1u}) {
      ASSERT_EQ(MakeRegionPatch(predicted.data(), static_cast<uint32_t>(predicted.size()), neu.data(),
                                static_cast<uint32_t>(neu.size()), c.maps, c.runs, files,
                                DefaultDictionarySettings(), threads, threads == 2 ? &mixed : &again,
                                threads == 2 ? &dictionary : nullptr, &choice2),
                kDictionaryOk);
    }
    // Fed file by file, the coder makes the stream it makes in one go.
    EXPECT_TRUE(dictionary == alone);
    EXPECT_TRUE(mixed == again);
    regions.aligned += choice2.aligned;
    regions.coded += choice2.coded;
    EXPECT_TRUE(Apply(old, c.plain) == neu);
    EXPECT_TRUE(Apply(old, dictionary) == neu);
    EXPECT_TRUE(Apply(old, mixed) == neu);
    if (!c.predicted.empty()) {
      mapped++;
      EXPECT_TRUE(Apply(old, c.predicted) == neu);
      EXPECT_GT(c.maps[0], 0);
    } else {
      EXPECT_TRUE(c.maps == Bytes{0});
      EXPECT_TRUE(predicted == old);
    }
  }
  // The dictionary patch must carry the maps: most rounds predict.
  EXPECT_GE(mapped, 8);
  EXPECT_GT(regions.aligned, 0u);
  EXPECT_GT(regions.coded, 0u);
}

}  // namespace
