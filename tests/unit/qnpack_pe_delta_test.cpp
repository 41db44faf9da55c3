// The choice between the plain patch and the one that predicts executable
// images, checked by applying every patch with the installer's applier.
#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "delta/pe_delta.h"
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

Bytes Apply(Bytes old, const Bytes &patch) {
  ByteReader r;
  ReaderInit(&r, patch.data(), static_cast<uint32_t>(patch.size()));
  GrowBuffer out;
  GrowInit(&out);
  EXPECT_EQ(ApplyPatchOfAnyKind(old.data(), static_cast<uint32_t>(old.size()), &r, &out), 0);
  Bytes result(out.data, out.data + out.size);
  GrowRelease(&out);
  return result;
}

bool Predicting(const Bytes &patch) { return patch.size() >= 8 && memcmp(patch.data(), kPePatchTag, 8) == 0; }

// Old and new sequences as an archive holds them: images between other
// files. Random programs, PE32 and PE32+, each changed by a few random edits
// (code inserted and removed, functions added, the data section grown,
// relocated pointers changed, the image base moved).
TEST(MakeSmallerPatch, RandomImagesWithRandomEditsRoundTrip) {
  int predicted = 0;
  const int kRounds = 24;
  for (int seed = 0; seed < kRounds; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(static_cast<uint32_t>(seed));
    Bytes old = Filler(&rng, 300), neu = old;
    for (int image = 0; image < 2; image++) {
      Program p = RandomProgram(&rng, (seed + image) % 2 == 1, 60 + rng() % 80);
      Bytes before = Build(p);
      int edits = 1 + static_cast<int>(rng() % 6);
      for (int e = 0; e < edits; e++) RandomEdit(&rng, &p);
      if (rng() % 4 == 0) p.imageBase += 0x100000;
      Bytes after = Build(p);
      old.insert(old.end(), before.begin(), before.end());
      neu.insert(neu.end(), after.begin(), after.end());
      Bytes between = Filler(&rng, 50 + rng() % 200);
      old.insert(old.end(), between.begin(), between.end());
      neu.insert(neu.end(), between.begin(), between.end());
    }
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

}  // namespace
