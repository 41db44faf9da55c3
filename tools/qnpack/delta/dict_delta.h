// The dictionary patch ("QNLZDIC1", payload/dict_patch.h): the new bytes
// coded by LZMA as if they followed the old bytes in one stream, so that
// every exact match anywhere in the old bytes costs a match, and the new
// code between them is modelled as literals.
#pragma once
#include <stdint.h>

#include <vector>

struct DictionarySettings {
  int lc, lp, pb;
  uint32_t niceLength;  // 8 to 273
  uint32_t depth;       // match finder cycles; 0: the encoder's own for niceLength
};

// lc 3, lp 0, pb 2, the longest matches, the encoder's own depth.
DictionarySettings DefaultDictionarySettings();

enum DictionaryResult { kDictionaryOk = 0, kDictionaryTooLarge = 1, kDictionaryMemory = 2, kDictionaryFailed = 3 };

// Where pieces of the new bytes end in the stream: ends are the offsets in
// the new bytes where the pieces end, rising, the last the new size;
// streamAt receives for each the stream bytes written once the coder has
// taken the piece in (the last: the whole stream, without the properties).
// A piece's share is what the stream grew by over it, within the coder's
// look-ahead.
struct StreamCuts {
  std::vector<uint32_t> ends;
  std::vector<uint64_t> streamAt;
};

// Appends the LZMA properties and the stream that codes the new bytes as if
// they followed the dictionary bytes (which the applier holds in front of
// them in one block). Dictionary and new bytes together must fit in the
// largest dictionary the coder takes (1.5 GiB), else kDictionaryTooLarge.
// cuts, when not null, receives where its pieces end in the stream.
int AppendDictionaryStream(const uint8_t *dictBytes, uint32_t dictSize, const uint8_t *newBytes, uint32_t newSize,
                           const DictionarySettings &settings, std::vector<uint8_t> *out,
                           StreamCuts *cuts = nullptr);

// Appends a "QNLZDIC1" patch to *patch: its tag, the prediction maps as
// given (a count and that many maps as "QNPEREF1" holds them; the old bytes
// are expected already predicted through them), the sizes, the LZMA
// properties and the stream. Old and new together must fit in the largest
// dictionary the coder takes (1.5 GiB), else kDictionaryTooLarge.
int MakeDictionaryPatch(const uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                        const std::vector<uint8_t> &maps, const DictionarySettings &settings,
                        std::vector<uint8_t> *patch, StreamCuts *cuts = nullptr);
