// The region patch ("QNRGMIX1", payload/region_patch.h): each file of the
// new bytes made the way that comes out smaller for it, by the alignment
// with the old bytes or by LZMA with the old version of the same file as
// dictionary. The alignment wins where small shifted differences dominate,
// the dictionary coding where much code is new or moved around; an update
// has both kinds of files.
#pragma once
#include <stdint.h>

#include <vector>

#include "delta/delta_diff.h"
#include "delta/dict_delta.h"

// A stretch of the new bytes and, when there is one, the stretch of the old
// bytes its dictionary coding starts from.
struct PatchRegion {
  uint32_t newStart, newLength;
  uint32_t dictStart, dictLength;
  bool coded;  // true: may be coded with that dictionary
};

// The new entry sequence cut at its entries, each region with the old entry
// of the same name as its dictionary (none when the old sequence has no
// such entry). False when either sequence is malformed.
bool CutIntoFileRegions(const uint8_t *oldSequence, uint32_t oldSize, const uint8_t *newSequence, uint32_t newSize,
                        std::vector<PatchRegion> *regions);

struct RegionChoice {
  uint32_t aligned, coded;  // regions of each kind in the patch
};

// Appends a "QNRGMIX1" patch to *patch. oldBytes are the old bytes as
// predicted through maps (a count and the maps, as "QNPEREF1" holds them);
// runs are the copies of the alignment of those bytes with the new ones, in
// new order. regions cut the new bytes in order. Each region that may be
// coded is coded when its stream comes out smaller than its share of the
// alignment patch compressed alone; the regions are weighed on up to
// threads threads, and the patch is the same for any number.
int MakeRegionPatch(const uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                    const std::vector<uint8_t> &maps, const std::vector<CopyRun> &runs,
                    const std::vector<PatchRegion> &regions, const DictionarySettings &settings, unsigned threads,
                    std::vector<uint8_t> *patch, RegionChoice *choice);
