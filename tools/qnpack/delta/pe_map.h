// Address maps of old executable images (payload/pe_predict.h), derived
// from an alignment of the old bytes with the new: the copy runs that join
// an old image to a new one say where each old stretch of RVAs went, and the
// references in those copies say where their targets went.
#pragma once
#include <stdint.h>

#include <vector>

#include "delta/delta_diff.h"
#include "payload/delta/pe_image.h"
#include "payload/delta/pe_predict.h"

const uint32_t kNoImage = UINT32_MAX;

struct ImageMap {
  uint32_t oldImage, newImage;  // indexes into the image lists
  uint64_t newImageBase;
  std::vector<PeMapStep> steps;
};

// The images of bytes in the order FindNextImage gives them.
std::vector<PeImage> FindImages(const uint8_t *bytes, uint32_t size);
// The image holding offset, or kNoImage with *skip the bytes to the next
// image's start (or past the end).
uint32_t ImageAt(const std::vector<PeImage> &images, uint32_t offset, uint32_t *skip);
// Each old image's map to the new image it shares the most copied bytes
// with, in rising old image order; images with no such copy have none.
std::vector<ImageMap> DeriveMaps(const std::vector<CopyRun> &runs, const uint8_t *oldBytes,
                                 const std::vector<PeImage> &oldImages, const uint8_t *newBytes,
                                 const std::vector<PeImage> &newImages);
// A map as the "QNPEREF1" patch holds it, skipped images first.
void AppendMap(const ImageMap &m, uint32_t skipped, std::vector<uint8_t> *out);
