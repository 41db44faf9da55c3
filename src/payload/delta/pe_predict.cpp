/*
 * Finds the references in one PE image and rewrites them to their predicted new values.
 * VisitReferences is the single scanner. It scans executable sections byte by byte for E8/E9, 0F
 * 8x and, in PE32+ images, RIP-relative operands, dropping any candidate that overlaps a base
 * relocation entry, then reports every relocated absolute address. PredictImage hands each
 * reference to Predict, which looks up deltas through MapDelta and adds them to the field in
 * place.
 */
#include "payload/delta/pe_predict.h"

#include "payload/format/byte_reader.h"

namespace {

const uint32_t kRelocHighLow = 3;
const uint32_t kRelocDir64 = 10;

inline uint64_t LoadLe(const uint8_t *p, uint32_t width) {
  uint64_t v = 0;
  // Reads the highest byte first and shifts it up: bytes 78 56 34 12 with width 4 give 0x12345678.
  for (uint32_t i = width; i-- > 0;) v = v << 8 | p[i];
  return v;
}

inline void StoreLe(uint8_t *p, uint32_t width, uint64_t v) {
  for (uint32_t i = 0; i < width; i++, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The base relocation table's HIGHLOW and DIR64 entries in table order. A
// block whose size does not fit the table ends it.
struct RelocWalk {
  const uint8_t *image;
  uint32_t at, end;        // image offsets of the next block and the table's end
  uint32_t entry, entryEnd;  // the current block's entries
  uint32_t page;
};

void RelocWalkInit(const uint8_t *bytes, const PeImage &image, RelocWalk *w) {
  w->image = bytes + image.start;
  // All zero means no table: RelocNext then finds fewer than 8 bytes between at and end and
  // returns false.
  w->at = w->end = w->entry = w->entryEnd = w->page = 0;
  uint32_t offset;
  if (image.relocSize < 8 || !RvaToOffset(bytes, image, image.relocRva, 8, &offset)) return;
  w->at = offset;
  // end is clipped to the image extent, and comparing relocSize with extent - offset keeps offset
  // + relocSize from wrapping.
  w->end = image.relocSize < image.extent - offset ? offset + image.relocSize : image.extent;
}

bool RelocNext(RelocWalk *w, uint32_t *rva, uint32_t *width) {
  for (;;) {
    // Drains the current block; entries of other types, such as padding of type 0, are passed
    // over.
    while (w->entry + 2 <= w->entryEnd) {
      uint32_t e = static_cast<uint32_t>(w->image[w->entry] | w->image[w->entry + 1] << 8);
      w->entry += 2;
      uint32_t type = e >> 12;
      if (type != kRelocHighLow && type != kRelocDir64) continue;
      *rva = w->page + (e & 0xFFF);
      *width = type == kRelocDir64 ? 8 : 4;
      return true;
    }
    if (w->end - w->at < 8) return false;
    uint32_t page = LoadLe32(w->image + w->at), blockSize = LoadLe32(w->image + w->at + 4);
    // A bad block ends the walk for good by setting at to end. The page cap keeps page + 0xFFF
    // within 32 bits.
    if (blockSize < 8 || blockSize > w->end - w->at || page > 0xFFFFF000u) {
      w->at = w->end;
      return false;
    }
    w->page = page;
    w->entry = w->at + 8;
    w->entryEnd = w->at + blockSize;
    // blockSize is at least 8 here, so each block moves the walk on.
    w->at += blockSize;
  }
}

// Where a RIP-relative displacement starts in the instruction at p (n bytes
// left), or 0: one optional 66/F2/F3 prefix, an optional REX prefix, an
// opcode that takes a ModRM and no immediate, and ModRM mod 00 rm 101.
uint32_t RipField(const uint8_t *p, uint32_t n) {
  uint32_t j = 0;
  if (n > 8 && (p[j] == 0x66 || p[j] == 0xF2 || p[j] == 0xF3)) j++;
  if ((p[j] & 0xF0) == 0x40) j++;
  uint8_t op = p[j++];
  bool known;
  if (op == 0x0F) {
    switch (p[j++]) {
      case 0x10: case 0x11: case 0x28: case 0x29: case 0x2E: case 0x2F: case 0x54: case 0x57:
      case 0x58: case 0x59: case 0x5C: case 0x5E: case 0x6E: case 0x6F: case 0x7E: case 0x7F:
      case 0xB6: case 0xB7: case 0xBE: case 0xBF: case 0xD6:
        known = true;
        break;
      default:
        known = false;
    }
  } else {
    switch (op) {
      case 0x03: case 0x0B: case 0x23: case 0x2B: case 0x33: case 0x38: case 0x39: case 0x3A:
      case 0x3B: case 0x63: case 0x85: case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8D:
        known = true;
        break;
      case 0xFF:  // call, jmp, push
        // The ModRM reg field /2, /4 and /6 select call, jmp and push.
        known = (p[j] & 0x38) == 0x10 || (p[j] & 0x38) == 0x20 || (p[j] & 0x38) == 0x30;
        break;
      default:
        known = false;
    }
  }
  // Mask 0xC7 keeps mod and rm, and 0x05 is mod 00 rm 101; the ModRM byte and a 4-byte
  // displacement must fit in n. For 48 8B 05, REX makes j 1, the opcode makes it 2, and 3 is
  // returned.
  if (!known || (p[j] & 0xC7) != 0x05 || j + 5 > n) return 0;
  return j + 1;
}

}  // namespace

bool ReferenceTarget(const uint8_t *field, uint32_t width, bool relative, uint32_t end, const PeImage &image,
                     uint32_t *target) {
  uint64_t rva;
  if (relative) {
    // The signed displacement counts from the instruction's end: end 0x1005 with field 0xFFFFFFFB
    // (-5) gives 0x1000.
    int64_t t = int64_t(end) + static_cast<int32_t>(LoadLe32(field));
    if (t < 0) return false;
    rva = static_cast<uint64_t>(t);
  } else {
    // For width 4 only the low 32 bits are kept, so base 0x400000 and value 0x401000 give 0x1000.
    // A value below the base wraps high and fails the sizeOfImage test.
    rva = LoadLe(field, width) - image.imageBase;
    if (width == 4) rva &= 0xFFFFFFFFu;
  }
  if (rva >= image.sizeOfImage) return false;
  *target = static_cast<uint32_t>(rva);
  return true;
}

// First the relative references in the executable sections, left to right
// and not overlapping, skipping any instruction that holds a relocated
// address; then the relocated absolute addresses.
void VisitReferences(const uint8_t *bytes, const PeImage &image, PeReferenceVisitor visit, void *context) {
  const uint8_t *base = bytes + image.start;
  RelocWalk skip;
  // This second walk advances in step with the scan, so each candidate is compared only with the
  // nearest remaining relocation entry.
  RelocWalkInit(bytes, image, &skip);
  uint32_t relocRva = 0, relocWidth = 0;
  bool relocLeft = RelocNext(&skip, &relocRva, &relocWidth);
  for (uint32_t s = 0; s < image.sectionCount; s++) {
    PeSection section = ReadSection(bytes, image, s);
    if (!(section.flags & (kPeSectionExecutable | kPeSectionCode)) || section.rva >= image.sizeOfImage) continue;
    uint32_t length = section.rawSize;
    // Clipping keeps every at and end below sizeOfImage, so the RVAs computed below cannot wrap.
    if (length > image.sizeOfImage - section.rva) length = image.sizeOfImage - section.rva;
    const uint8_t *code = base + section.offset;
    for (uint32_t i = 0; i + 5 <= length;) {
      uint32_t n = length - i;
      uint8_t b = code[i];
      uint32_t field = 0;
      // E8 and E9 carry rel32 at byte 1, and 0F 80..8F at byte 2, which needs 6 bytes.
      if (b == 0xE8 || b == 0xE9) {
        field = 1;
      } else if (b == 0x0F && n >= 6 && (code[i + 1] & 0xF0) == 0x80) {
        field = 2;
      } else if (image.wide) {
        field = RipField(code + i, n);
      }
      if (field == 0) {
        i++;
        continue;
      }
      uint32_t at = section.rva + i, end = section.rva + i + field + 4;
      while (relocLeft && uint64_t(relocRva) + relocWidth <= at) relocLeft = RelocNext(&skip, &relocRva, &relocWidth);
      uint32_t target;
      // An overlapping or out-of-image candidate moves the scan on by one byte. An accepted
      // candidate jumps past its field, so the references reported never overlap.
      if ((relocLeft && relocRva < end) || !ReferenceTarget(code + i + field, 4, true, end, image, &target)) {
        i++;
        continue;
      }
      PeReference ref = {section.offset + i + field, 4, target, end, true};
      visit(context, ref);
      i += field + 4;
    }
  }

  RelocWalk walk;
  RelocWalkInit(bytes, image, &walk);
  uint32_t rva, width, offset, target;
  // Reports each HIGHLOW and DIR64 entry whose field lies in file bytes and points inside the
  // image.
  while (RelocNext(&walk, &rva, &width)) {
    if (!RvaToOffset(bytes, image, rva, width, &offset) ||
        !ReferenceTarget(base + offset, width, false, 0, image, &target))
      continue;
    PeReference ref = {offset, width, target, 0, false};
    visit(context, ref);
  }
}

namespace {

struct Prediction {
  uint8_t *image;
  const PeAddressMap *map;
  // Unsigned wraparound carries a negative difference.
  uint64_t baseShift;  // new image base minus old
};

void Predict(void *context, const PeReference &ref) {
  Prediction *p = static_cast<Prediction *>(context);
  int32_t toTarget, toEnd;
  // A target before the first step leaves the field as it is.
  if (!MapDelta(*p->map, ref.target, &toTarget)) return;
  uint8_t *field = p->image + ref.offset;
  if (ref.relative) {
    if (!MapDelta(*p->map, ref.end, &toEnd)) return;
    // The displacement changes by the target's delta minus the end's: a target moved by 0x40 and
    // an end moved by 0x10 add 0x30.
    uint32_t moved = static_cast<uint32_t>(int64_t(toTarget) - toEnd);
    StoreLe(field, 4, LoadLe32(field) + moved);
  } else {
    // The new value is the old value plus the base shift plus the target's delta, wrapping at the
    // field's width.
    uint64_t shift = p->baseShift + static_cast<uint64_t>(int64_t(toTarget));
    StoreLe(field, ref.width, LoadLe(field, ref.width) + shift);
  }
}

}  // namespace

bool MapDelta(const PeAddressMap &map, uint32_t rva, int32_t *delta) {
  // Counts the steps whose start is at most rva. With starts 0x1000 and 0x2000, rva 0x1800 ends
  // with low 1 and takes step 0's delta, while rva 0x800 ends with low 0.
  uint32_t low = 0, high = map.count;  // the answer is the last step below high
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    if (map.steps[mid].start <= rva) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == 0) return false;
  *delta = map.steps[low - 1].delta;
  return true;
}

void PredictImage(uint8_t *bytes, const PeImage &image, const PeAddressMap &map) {
  // Bundles what Predict needs behind VisitReferences' void context.
  Prediction p = {bytes + image.start, &map, map.newImageBase - image.imageBase};
  VisitReferences(bytes, image, Predict, &p);
}
