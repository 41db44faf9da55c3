/*
 * Finds PE images embedded anywhere in a byte buffer and maps between their file offsets and RVAs.
 * FindNextImage scans for "MZ" and lets ParseImageAt check the headers and record the base, sizes,
 * relocation directory and extent. ReadSection and the two mapping functions then read section
 * headers from the same bytes, clipped to that extent.
 */
#include "payload/delta/pe_image.h"

#include <string.h>

#include "payload/format/byte_reader.h"

namespace {

const uint32_t kDosHeaderSize = 0x40;
const uint32_t kLfanewAt = 0x3C;
// A real e_lfanew is a few hundred bytes; a far one would only make every
// "MZ" in a large file a long read.
const uint32_t kMaxLfanew = 0x10000;
const uint32_t kCoffHeaderSize = 24;  // "PE\0\0" and the file header
const uint32_t kSectionHeaderSize = 40;
const uint32_t kRelocDirectory = 5;
const uint32_t kMaxImageSize = 0x80000000u;

inline uint16_t LoadLe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint64_t LoadLe64(const uint8_t *p) {
  return LoadLe32(p) | static_cast<uint64_t>(LoadLe32(p + 4)) << 32;
}

// The optional header's layout by its magic.
struct OptionalLayout {
  // These are offsets within the optional header; wide marks the layout whose image base is
  // 64-bit.
  uint32_t imageBaseAt, directoryCountAt, directoriesAt;
  bool wide;
};

bool LayoutOf(uint16_t magic, OptionalLayout *out) {
  if (magic == 0x10b) {
    *out = {28, 92, 96, false};
    return true;
  }
  if (magic == 0x20b) {
    *out = {24, 108, 112, true};
    return true;
  }
  return false;
}

// The image whose "MZ" is at p (p + kDosHeaderSize <= size), or false.
bool ParseImageAt(const uint8_t *bytes, uint32_t size, uint32_t p, PeImage *out) {
  const uint8_t *dos = bytes + p;
  uint32_t room = size - p;
  uint32_t lfanew = LoadLe32(dos + kLfanewAt);
  // room counts from the "MZ" to the buffer's end; with lfanew capped at kMaxLfanew, the sum
  // cannot wrap.
  if (lfanew > kMaxLfanew || lfanew + kCoffHeaderSize > room) return false;
  const uint8_t *pe = dos + lfanew;
  if (memcmp(pe, "PE\0\0", 4) != 0) return false;
  uint32_t sections = LoadLe16(pe + 6);
  uint32_t optionalSize = LoadLe16(pe + 20);
  uint32_t optionalAt = lfanew + kCoffHeaderSize;
  OptionalLayout layout;
  // optionalSize must reach the start of the data directories, so the reads of the image base,
  // SizeOfImage and SizeOfHeaders all lie inside it.
  if (sections == 0 || sections > kPeMaxSections || optionalSize < 2 || optionalAt + optionalSize > room ||
      !LayoutOf(LoadLe16(dos + optionalAt), &layout) || optionalSize < layout.directoriesAt)
    return false;
  const uint8_t *opt = dos + optionalAt;
  uint32_t table = optionalAt + optionalSize;
  // The whole section table must lie in the buffer, since ReadSection later reads it without
  // checks.
  if (table + sections * kSectionHeaderSize > room) return false;

  PeImage image;
  image.start = p;
  image.sectionTable = table;
  image.sectionCount = sections;
  image.wide = layout.wide;
  image.imageBase = layout.wide ? LoadLe64(opt + layout.imageBaseAt) : LoadLe32(opt + layout.imageBaseAt);
  image.sizeOfImage = LoadLe32(opt + 56);
  image.sizeOfHeaders = LoadLe32(opt + 60);
  if (image.sizeOfImage == 0 || image.sizeOfImage > kMaxImageSize) return false;
  image.relocRva = image.relocSize = 0;
  uint32_t directories = LoadLe32(opt + layout.directoryCountAt);
  uint32_t relocAt = layout.directoriesAt + kRelocDirectory * 8;
  // The relocation entry is used only when the directory count includes it and it lies inside the
  // optional header; otherwise both fields stay 0.
  if (directories > kRelocDirectory && relocAt + 8 <= optionalSize) {
    image.relocRva = LoadLe32(opt + relocAt);
    image.relocSize = LoadLe32(opt + relocAt + 4);
  }

  // extent, counted from the image start, is the furthest point the headers or any section's raw
  // data reach, clipped to the buffer. For example, headers ending at 0x400 and a section at 0x400
  // with 0x1000 raw bytes give 0x1400.
  uint64_t end = table + sections * kSectionHeaderSize;
  if (image.sizeOfHeaders > end) end = image.sizeOfHeaders;
  for (uint32_t i = 0; i < sections; i++) {
    const uint8_t *h = dos + table + i * kSectionHeaderSize;
    uint32_t rawSize = LoadLe32(h + 16), offset = LoadLe32(h + 20);
    if (rawSize != 0 && uint64_t(offset) + rawSize > end) end = uint64_t(offset) + rawSize;
  }
  image.extent = end < room ? static_cast<uint32_t>(end) : room;
  *out = image;
  return true;
}

}  // namespace

bool FindNextImage(const uint8_t *bytes, uint32_t size, uint32_t from, PeImage *out) {
  uint32_t p = from;
  while (size >= kDosHeaderSize && p <= size - kDosHeaderSize) {
    // The search length keeps p at most size - 0x40, so every hit has a full DOS header behind it
    // and bytes[p + 1] is in range.
    const void *m = memchr(bytes + p, 'M', size - kDosHeaderSize + 1 - p);
    if (!m) return false;
    p = static_cast<uint32_t>(static_cast<const uint8_t *>(m) - bytes);
    if (bytes[p + 1] == 'Z' && ParseImageAt(bytes, size, p, out)) return true;
    // A rejected candidate resumes one byte later, so an image right after a false "MZ" is still
    // found.
    p++;
  }
  return false;
}

PeSection ReadSection(const uint8_t *bytes, const PeImage &image, uint32_t i) {
  const uint8_t *h = bytes + image.start + image.sectionTable + i * kSectionHeaderSize;
  PeSection s;
  s.virtualSize = LoadLe32(h + 8);
  s.rva = LoadLe32(h + 12);
  s.rawSize = LoadLe32(h + 16);
  s.offset = LoadLe32(h + 20);
  s.flags = LoadLe32(h + 36);
  // A section starting past the extent becomes empty at the extent, and one running past it is cut
  // short.
  if (s.offset >= image.extent) {
    s.offset = image.extent;
    s.rawSize = 0;
  } else if (s.rawSize > image.extent - s.offset) {
    s.rawSize = image.extent - s.offset;
  }
  return s;
}

bool RvaToOffset(const uint8_t *bytes, const PeImage &image, uint32_t rva, uint32_t width, uint32_t *offset) {
  uint32_t found = 0;
  bool inside = false;
  if (rva < image.sizeOfHeaders) {
    found = rva;
    inside = true;
  }
  for (uint32_t i = 0; i < image.sectionCount && !inside; i++) {
    PeSection s = ReadSection(bytes, image, i);
    if (rva >= s.rva && rva - s.rva < s.rawSize) {
      found = s.offset + (rva - s.rva);
      inside = true;
    }
  }
  // width bytes from the result must fit inside the extent, so a caller can read them directly.
  if (!inside || found > image.extent || width > image.extent - found) return false;
  *offset = found;
  return true;
}

bool OffsetToRva(const uint8_t *bytes, const PeImage &image, uint32_t offset, uint32_t *rva, uint32_t *run) {
  uint32_t headersEnd = image.sizeOfHeaders < image.extent ? image.sizeOfHeaders : image.extent;
  if (headersEnd > image.sizeOfImage) headersEnd = image.sizeOfImage;
  if (offset < headersEnd) {
    *rva = offset;
    *run = headersEnd - offset;
    return true;
  }
  // When no section holds the offset, *run becomes the distance to the next section start or to
  // the extent, letting a caller skip unmapped bytes; past the extent it is 1.
  uint32_t next = image.extent > offset ? image.extent - offset : 1;
  for (uint32_t i = 0; i < image.sectionCount; i++) {
    PeSection s = ReadSection(bytes, image, i);
    if (offset >= s.offset && offset - s.offset < s.rawSize && s.rva < image.sizeOfImage) {
      uint32_t within = offset - s.offset;
      // Raw bytes beyond SizeOfImage have no RVA, but a later section may still cover this offset.
      if (within >= image.sizeOfImage - s.rva) continue;
      *rva = s.rva + within;
      uint32_t left = s.rawSize - within, room = image.sizeOfImage - *rva;
      *run = left < room ? left : room;
      return true;
    }
    if (s.offset > offset && s.rawSize > 0 && s.offset - offset < next) next = s.offset - offset;
  }
  *run = next;
  return false;
}
