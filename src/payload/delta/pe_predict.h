// Predicting an old executable image into the new version's addresses.
//
// An update of compiled code moves functions and data, and every reference
// to what moved changes with it: call and jump displacements, RIP-relative
// operands, absolute addresses listed for relocation. A byte-wise difference
// sees each as a change of its own. An address map says where each old RVA
// went; with it, each reference found in the old image is rewritten to the
// value it would have in the new image, so that the old bytes compare equal
// to the new ones wherever the map holds, and only the references it does
// not predict remain as differences.
//
// The references are found in the old image's own bytes by a fixed rule,
// so the release tool and the installer find the same ones; a byte taken
// for a reference that is none costs size, never correctness.
#pragma once
#include <stdint.h>

#include "payload/delta/pe_image.h"

// From old RVA start on (up to the next step's start, or the image's end),
// old RVA r corresponds to new RVA r + delta. RVAs before the first step
// correspond to nothing.
struct PeMapStep {
  uint32_t start;
  int32_t delta;
};

struct PeAddressMap {
  uint64_t newImageBase;
  const PeMapStep *steps;  // starts strictly rising
  uint32_t count;
};

// The delta at rva, or false when rva lies before every step.
bool MapDelta(const PeAddressMap &map, uint32_t rva, int32_t *delta);

// Rewrites the references of the image in place. Reads and writes only the
// image's extent of bytes (bytes + image.start on), so that images predict
// independently of each other.
void PredictImage(uint8_t *bytes, const PeImage &image, const PeAddressMap &map);

// Calls visit for each reference the prediction would rewrite, in the order
// it would, without changing anything: width 4 or 8, at image offset
// 'offset', with the old target RVA; relative ones also give the RVA where
// their instruction ends. For the release tool, which pairs old and new
// references to derive and check the map.
struct PeReference {
  uint32_t offset;
  uint32_t width;
  uint32_t target;
  uint32_t end;  // relative only
  bool relative;
};
// The RVA that a reference field of width bytes at field points to in
// image: a relative one counts from end, its instruction's end. False when
// the target lies outside the image.
bool ReferenceTarget(const uint8_t *field, uint32_t width, bool relative, uint32_t end, const PeImage &image,
                     uint32_t *target);
typedef void (*PeReferenceVisitor)(void *context, const PeReference &ref);
void VisitReferences(const uint8_t *bytes, const PeImage &image, PeReferenceVisitor visit, void *context);
