// The dictionary patch: streams made by liblzma with the old bytes as its
// preset dictionary, decoded by the installer's LZMA decoder behind the old
// bytes in one block.
#include <gtest/gtest.h>

#include <lzma.h>
#include <string.h>

#include <random>

#include "common/result_codes.h"
#include "delta/dict_delta.h"
#include "payload/format/byte_reader.h"
#include "payload/delta/dict_patch.h"
#include "payload/format/grow_buffer.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Text-like bytes: words from a small vocabulary, so that both sides have
// matches of every length and literals that depend on the byte before.
Bytes Words(std::mt19937 *rng, size_t size) {
  static const char *const kWords[] = {"call ", "jump ", "load ", "store ", "ret\n", "push ", "pop ", "0x1f ",
                                       "eax ", "rip+", "[rsp] ", "nop "};
  Bytes out;
  while (out.size() < size) {
    const char *w = kWords[(*rng)() % 12];
    out.insert(out.end(), w, w + strlen(w));
    if ((*rng)() % 7 == 0) out.push_back(static_cast<uint8_t>((*rng)()));
  }
  out.resize(size);
  return out;
}

// The new bytes: old stretches in another order, some changed, and new text.
Bytes Edited(std::mt19937 *rng, const Bytes &old, size_t size) {
  Bytes out;
  while (out.size() < size) {
    if (!old.empty() && (*rng)() % 3 != 0) {
      size_t at = (*rng)() % old.size(), n = std::min<size_t>(1 + (*rng)() % 3000, old.size() - at);
      out.insert(out.end(), old.begin() + at, old.begin() + at + n);
      if (n > 10 && (*rng)() % 2) out[out.size() - n / 2] ^= 0x40;
    } else {
      Bytes fresh = Words(rng, 1 + (*rng)() % 500);
      out.insert(out.end(), fresh.begin(), fresh.end());
    }
  }
  out.resize(size);
  return out;
}

// The header of a patch without maps, up to the properties.
ByteReader StreamOf(const Bytes &patch, uint32_t *oldSize, uint32_t *newSize) {
  ByteReader r;
  ReaderInit(&r, patch.data(), static_cast<uint32_t>(patch.size()));
  EXPECT_TRUE(IsDictionaryPatch(r));
  Skip(&r, sizeof kDictPatchTag);
  uint32_t maps = 1;
  EXPECT_TRUE(ReadVarint(&r, &maps) && ReadVarint(&r, oldSize) && ReadVarint(&r, newSize));
  EXPECT_EQ(maps, 0u);
  return r;
}

// Decodes stream behind old; the bytes decoded behind it.
Bytes DecodeAfter(const Bytes &old, uint32_t newSize, ByteReader stream, int *result) {
  GrowBuffer block;
  GrowInit(&block);
  EXPECT_TRUE(old.empty() || GrowAppend(&block, old.data(), static_cast<uint32_t>(old.size())));
  *result = DecodeBehindOld(&block, newSize, &stream);
  EXPECT_TRUE(old.empty() || memcmp(block.data, old.data(), old.size()) == 0);
  Bytes made(block.data + old.size(), block.data + block.size);
  GrowRelease(&block);
  return made;
}

const Bytes kNoMaps = {0};

struct RoundTrip {
  const char *name;
  size_t oldSize, newSize;
  DictionarySettings settings;
};

// Every combination that moves the decoder's state off its defaults: an old
// length of every residue for the position bits, literal position bits,
// no literal context, no old bytes at all, no new bytes.
const RoundTrip kRoundTrips[] = {
    {"typical", 60000, 70000, {3, 0, 2, 273, 0}},
    {"odd old length, position bits", 40001, 30000, {3, 0, 2, 273, 0}},
    {"old length 3 mod 4, literal position bits", 40003, 30000, {0, 2, 2, 64, 0}},
    {"most position bits (lc + lp at most 4)", 40005, 30000, {0, 4, 4, 32, 8}},
    {"no old bytes", 0, 20000, {3, 0, 2, 273, 0}},
    {"one old byte", 1, 5000, {3, 0, 2, 273, 0}},
    {"no new bytes", 3000, 0, {3, 0, 2, 273, 0}},
    {"new is old", 50000, 50000, {3, 0, 2, 273, 0}},
};

TEST(DictionaryPatch, DecodesWhatLiblzmaCodesBehindTheOldBytes) {
  for (const RoundTrip &c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(static_cast<uint32_t>(c.oldSize + c.newSize));
    Bytes old = Words(&rng, c.oldSize);
    Bytes neu = c.oldSize == c.newSize ? old : Edited(&rng, old, c.newSize);
    Bytes patch;
    ASSERT_EQ(MakeDictionaryPatch(old.data(), static_cast<uint32_t>(old.size()), neu.data(),
                                  static_cast<uint32_t>(neu.size()), kNoMaps, c.settings, &patch),
              kDictionaryOk);
    uint32_t oldSize, newSize;
    ByteReader stream = StreamOf(patch, &oldSize, &newSize);
    EXPECT_EQ(oldSize, c.oldSize);
    EXPECT_EQ(newSize, c.newSize);
    int result = -1;
    EXPECT_TRUE(DecodeAfter(old, newSize, stream, &result) == neu);
    EXPECT_EQ(result, 0);
    // The old bytes are what makes it small: the edited copy costs a
    // fraction of coding the new bytes alone.
    if (c.oldSize >= 40000 && c.newSize > 0) {
      Bytes alone;
      ASSERT_EQ(MakeDictionaryPatch(nullptr, 0, neu.data(), static_cast<uint32_t>(neu.size()), kNoMaps, c.settings,
                                    &alone),
                kDictionaryOk);
      EXPECT_LT(patch.size() * 2, alone.size());
    }
  }
}

// A dictionary smaller than the old bytes: distances are checked against
// the stated size from the first new byte on. liblzma's own raw coder
// makes the stream (an end marker included), as another writer would.
TEST(DictionaryPatch, DictionarySmallerThanTheOldBytes) {
  std::mt19937 rng(7);
  Bytes old = Words(&rng, 70000), neu = Edited(&rng, Bytes(old.end() - 60000, old.end()), 40000);
  lzma_options_lzma o;
  ASSERT_FALSE(lzma_lzma_preset(&o, 6));
  o.dict_size = 64 << 10;
  o.preset_dict = old.data();
  o.preset_dict_size = static_cast<uint32_t>(old.size());
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes stream(5 + neu.size() * 2 + 1024);
  stream[0] = static_cast<uint8_t>((o.pb * 5 + o.lp) * 9 + o.lc);
  for (int i = 0; i < 4; i++) stream[1 + i] = static_cast<uint8_t>(o.dict_size >> (8 * i));
  size_t written = 5;
  ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, neu.data(), neu.size(), stream.data(), &written, stream.size()),
            LZMA_OK);
  stream.resize(written);
  ByteReader r;
  ReaderInit(&r, stream.data(), static_cast<uint32_t>(stream.size()));
  int result = -1;
  EXPECT_TRUE(DecodeAfter(old, static_cast<uint32_t>(neu.size()), r, &result) == neu);
  EXPECT_EQ(result, 0);
}

// A damaged stream decodes as far as it goes and says 0: the digest check
// over the new bytes rejects it. Properties that are not LZMA's are refused.
TEST(DictionaryPatch, DamagedStreams) {
  std::mt19937 rng(11);
  Bytes old = Words(&rng, 30000), neu = Edited(&rng, old, 30000);
  Bytes patch;
  ASSERT_EQ(MakeDictionaryPatch(old.data(), 30000, neu.data(), 30000, kNoMaps, DefaultDictionarySettings(), &patch),
            kDictionaryOk);
  uint32_t oldSize, newSize;
  ByteReader stream = StreamOf(patch, &oldSize, &newSize);
  const size_t streamAt = stream.cursor - patch.data();

  struct Damage {
    const char *name;
    size_t keep;      // bytes of the patch kept
    size_t flipAt;    // a byte of the stream flipped (0: none)
    uint8_t props0;   // the first property byte, 0 for as made
    int result;
    bool whole;       // all new bytes decoded, and right
  };
  const Damage kDamages[] = {
      {"as made", patch.size(), 0, 0, 0, true},
      {"cut in the middle", streamAt + (patch.size() - streamAt) / 2, 0, 0, 0, false},
      {"only the properties", streamAt + 5, 0, 0, 0, false},
      {"properties cut", streamAt + 4, 0, 0, kResultPayloadUndecodable, false},
      {"a flipped byte", patch.size(), streamAt + 5 + (patch.size() - streamAt) / 3, 0, 0, false},
      {"range coder start not zero", patch.size(), streamAt + 5, 0, 0, false},
      {"properties out of range", patch.size(), 0, 225, kResultPayloadUndecodable, false},
  };
  for (const Damage &d : kDamages) {
    SCOPED_TRACE(d.name);
    Bytes damaged(patch.begin(), patch.begin() + static_cast<long>(d.keep));
    if (d.flipAt) damaged[d.flipAt] ^= 0x5A;
    if (d.props0) damaged[streamAt] = d.props0;
    ByteReader r;
    ReaderInit(&r, damaged.data() + streamAt, static_cast<uint32_t>(damaged.size() - streamAt));
    int result = -1;
    Bytes made = DecodeAfter(old, newSize, r, &result);
    EXPECT_EQ(result, d.result);
    EXPECT_LE(made.size(), neu.size());
    EXPECT_EQ(made == neu, d.whole);
  }
}

}  // namespace
