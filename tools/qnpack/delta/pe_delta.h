// The delta patch of the smaller kind: a plain "GBSDIF42" patch, or a
// "QNPEREF1" patch that first predicts the old executable images into the
// new version's addresses (payload/pe_patch.h).
//
// The address maps come from the plain patch's own alignment: its copy runs
// that join an old image to a new one say where each old stretch of RVAs
// went. An image keeps its map only when the prediction makes more of its
// copied bytes equal than the map costs; the predicted patch is kept only
// when it comes out smaller than the plain one. So bytes with no executable
// image in them give exactly the plain patch.
#pragma once
#include <stdint.h>

#include <vector>

#include "delta/delta_diff.h"

struct PatchChoice {
  uint32_t imagesFound;   // old images
  uint32_t imagesMapped;  // old images that kept a map
  uint64_t plainBytes;      // the plain patch
  uint64_t predictedBytes;  // the predicted one; 0 when none was made
};

// The patches a delta may choose from, each turning the old bytes into the
// new ones.
struct PatchCandidates {
  std::vector<uint8_t> plain;      // "GBSDIF42" from the old bytes as they were
  std::vector<uint8_t> predicted;  // "QNPEREF1"; empty when no image kept a map
  // The maps the old bytes were predicted through, as the patches hold them
  // behind their tag: a count, then each map (a count of 0 when none).
  std::vector<uint8_t> maps;
  // With predictImages: the copies of the alignment from the old bytes as
  // they are on return (predicted or not) to the new ones, in new order.
  std::vector<CopyRun> runs;
};

// The plain patch and, with predictImages, the predicting one, whatever
// their sizes; the old bytes are predicted in place as for MakeSmallerPatch.
int MakePatchCandidates(uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                        const DiffSettings &settings, bool predictImages, const DiffProgress *progress,
                        PatchCandidates *out, PatchChoice *choice);

// As MakeDeltaPatch; with predictImages false, exactly MakeDeltaPatch.
// choice may be null. The patches are compared by their own size; the
// payload compresses them, which may reverse a close call, so plainPatch
// (when not null) receives the plain patch when the predicting one is kept
// by a margin of less than 5%, for the caller to compress both. With predictImages the old bytes are predicted in
// place (so that no second copy of them is held): they are changed on
// return, whichever patch is kept.
int MakeSmallerPatch(uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                     const DiffSettings &settings, bool predictImages, const DiffProgress *progress,
                     std::vector<uint8_t> *patch, PatchChoice *choice,
                     std::vector<uint8_t> *plainPatch = nullptr);
