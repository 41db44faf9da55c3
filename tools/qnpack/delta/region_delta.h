// The region patch ("QNRGMIX1", payload/region_patch.h): each file of the
// new bytes made the way that comes out smaller for it, by the alignment
// with the old bytes or by LZMA with the old bytes (and the coded files
// before it) as dictionary. The alignment wins where small shifted
// differences dominate, the dictionary coding where much code is new or
// moved around; an update has both kinds of files.
#pragma once
#include <stdint.h>

#include <vector>

#include "delta/delta_diff.h"
#include "delta/dict_delta.h"

// A stretch of the new bytes.
struct PatchRegion {
  uint32_t newStart, newLength;
};

// The new entry sequence cut at its entries; false when it is malformed.
bool CutIntoFileRegions(const uint8_t *newSequence, uint32_t newSize, std::vector<PatchRegion> *regions);

struct RegionChoice {
  uint32_t aligned, coded;  // regions of each kind in the patch
};

// Makes the "QNRGMIX1" patch into *patch and, on the way, the "QNLZDIC1"
// patch of all the new bytes into *dictionary (which may be null), both
// replacing what they held. oldBytes are the old bytes as predicted through
// maps (a count and the maps, as "QNPEREF1" holds them); runs are the
// copies of the alignment of those bytes with the new ones, in new order;
// regions cut the new bytes in order.
//
// Each region's share of the dictionary patch's stream is weighed against
// its share of the alignment patch, compressed; a region is coded where its
// share of the stream is smaller. The dictionary coding and the alignment's
// compressions run side by side on up to threads threads; the patches are
// the same for any number. Returns a DictionaryResult; kDictionaryTooLarge
// leaves both patches empty.
int MakeRegionPatch(const uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                    const std::vector<uint8_t> &maps, const std::vector<CopyRun> &runs,
                    const std::vector<PatchRegion> &regions, const DictionarySettings &settings, unsigned threads,
                    std::vector<uint8_t> *patch, std::vector<uint8_t> *dictionary, RegionChoice *choice);
