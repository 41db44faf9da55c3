// Windows executable images (PE32 and PE32+) inside a byte sequence: where
// they start, how far their headers say they reach, and the conversions
// between file offsets and relative virtual addresses. The sequence may be
// hostile (an install folder's files): every field is checked against the
// bytes before it is used, and nothing is allocated.
#pragma once
#include <stdint.h>

const uint32_t kPeMaxSections = 96;

struct PeImage {
  uint32_t start;          // offset of "MZ" in the sequence
  uint32_t extent;         // bytes of the image from start, clipped to the sequence
  uint32_t sectionTable;   // offset of the section table from start
  uint32_t sectionCount;   // at most kPeMaxSections
  uint32_t sizeOfImage;    // every RVA of the image is below this
  uint32_t sizeOfHeaders;  // the headers map RVA = offset up to here
  uint64_t imageBase;
  uint32_t relocRva, relocSize;  // the base relocation table; 0, 0 when none
  bool wide;                     // PE32+: 64-bit addresses
};

struct PeSection {
  uint32_t rva, virtualSize, offset, rawSize;  // offset from the image's start
  uint32_t flags;
};

const uint32_t kPeSectionExecutable = 0x20000000u;
const uint32_t kPeSectionCode = 0x00000020u;

// The first image that starts at or after from; false when there is none.
// An image found is at least as long as its headers. Images do not overlap
// when the search goes on from start + extent.
bool FindNextImage(const uint8_t *bytes, uint32_t size, uint32_t from, PeImage *out);
// The section header i (< sectionCount), its offset clipped to the image's extent.
PeSection ReadSection(const uint8_t *bytes, const PeImage &image, uint32_t i);
// Image offset of an RVA that lies in the headers or a section's file bytes,
// with at least width bytes of the image behind it.
bool RvaToOffset(const uint8_t *bytes, const PeImage &image, uint32_t rva, uint32_t width, uint32_t *offset);
// RVA of an image offset that lies in the headers or a section's file bytes,
// and in *run how many bytes from there on have consecutive RVAs. When the
// offset lies in neither, false, and *run is how many bytes to skip to the
// next section's file bytes (or the image's end).
bool OffsetToRva(const uint8_t *bytes, const PeImage &image, uint32_t offset, uint32_t *rva, uint32_t *run);
