// Small Windows executable images for tests, made from a model program:
// functions of filler code with calls, jumps, RIP-relative loads (PE32+) and
// relocated absolute loads between them and a data section, whose pointer
// table is relocated too. Editing the model and building again gives the
// kind of change an update of compiled code makes: everything behind an
// edit moves, and every reference to what moved changes with it.
#pragma once
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

namespace pe_test {

typedef std::vector<uint8_t> Bytes;

enum OpKind { kFiller, kCall, kJump, kCondJump, kDataLoad, kAbsoluteLoad };

struct Op {
  OpKind kind;
  uint32_t target;  // function (calls, jumps) or data slot (loads)
  Bytes filler;
};

struct Program {
  bool wide;
  uint64_t imageBase;
  std::vector<std::vector<Op>> functions;
  uint32_t dataSlots;              // 16 bytes each
  std::vector<uint32_t> pointers;  // a table in the data section: function indexes
};

inline void Put(Bytes *b, uint64_t v, int width) {
  for (int i = 0; i < width; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void Poke(Bytes *b, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; i++) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

inline uint32_t OpSize(const Program &p, const Op &op) {
  switch (op.kind) {
    case kFiller: return static_cast<uint32_t>(op.filler.size());
    case kCall: case kJump: return 5;
    case kCondJump: return 6;
    case kDataLoad: return 7;                     // lea rax, [rip + disp32]
    case kAbsoluteLoad: return p.wide ? 10 : 5;  // mov rax, imm64 / mov eax, [abs32]
  }
  return 0;
}

const uint32_t kTextRva = 0x1000;
const uint32_t kHeaderBytes = 0x400;
const uint32_t kFileAlign = 0x200;
const uint32_t kSectionAlign = 0x1000;

// The image's bytes: headers, .text, .data, .reloc.
inline Bytes Build(const Program &p) {
  std::vector<uint32_t> at;  // function RVAs
  uint32_t textSize = 0;
  for (const auto &f : p.functions) {
    at.push_back(kTextRva + textSize);
    for (const Op &op : f) textSize += OpSize(p, op);
  }
  uint32_t pointerWidth = p.wide ? 8 : 4;
  uint32_t dataRva = kTextRva + AlignUp(textSize, kSectionAlign);
  uint32_t pointersAt = dataRva + p.dataSlots * 16;
  uint32_t dataSize = p.dataSlots * 16 + static_cast<uint32_t>(p.pointers.size()) * pointerWidth;
  std::vector<uint32_t> relocs;

  Bytes text;
  for (const auto &f : p.functions) {
    for (const Op &op : f) {
      uint32_t rva = kTextRva + static_cast<uint32_t>(text.size());
      uint32_t end = rva + OpSize(p, op);
      switch (op.kind) {
        case kFiller: text.insert(text.end(), op.filler.begin(), op.filler.end()); break;
        case kCall: case kJump:
          text.push_back(op.kind == kCall ? 0xE8 : 0xE9);
          Put(&text, at[op.target] - end, 4);
          break;
        case kCondJump:
          text.push_back(0x0F);
          text.push_back(0x85);
          Put(&text, at[op.target] - end, 4);
          break;
        case kDataLoad:
          text.insert(text.end(), {0x48, 0x8D, 0x05});
          Put(&text, dataRva + op.target * 16 - end, 4);
          break;
        case kAbsoluteLoad:
          if (p.wide) {
            text.insert(text.end(), {0x48, 0xB8});
            relocs.push_back(rva + 2);
            Put(&text, p.imageBase + dataRva + op.target * 16, 8);
          } else {
            text.push_back(0xA1);
            relocs.push_back(rva + 1);
            Put(&text, p.imageBase + dataRva + op.target * 16, 4);
          }
          break;
      }
    }
  }
  Bytes data(p.dataSlots * 16);
  for (uint32_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + p.dataSlots);
  for (uint32_t f : p.pointers) {
    relocs.push_back(pointersAt + static_cast<uint32_t>(data.size()) - p.dataSlots * 16);
    Put(&data, p.imageBase + at[f], pointerWidth);
  }
  std::sort(relocs.begin(), relocs.end());
  Bytes reloc;
  for (size_t i = 0; i < relocs.size();) {
    uint32_t page = relocs[i] & ~0xFFFu;
    size_t blockAt = reloc.size();
    Put(&reloc, page, 4);
    Put(&reloc, 0, 4);
    for (; i < relocs.size() && (relocs[i] & ~0xFFFu) == page; i++)
      Put(&reloc, (p.wide ? 10u : 3u) << 12 | (relocs[i] & 0xFFF), 2);
    if ((reloc.size() - blockAt) % 4) Put(&reloc, 0, 2);
    Poke(&reloc, blockAt + 4, reloc.size() - blockAt, 4);
  }
  uint32_t relocRva = dataRva + AlignUp(std::max<uint32_t>(dataSize, 1), kSectionAlign);
  uint32_t imageSize = relocRva + AlignUp(std::max<uint32_t>(static_cast<uint32_t>(reloc.size()), 1), kSectionAlign);

  struct Section {
    const char *name;
    const Bytes *bytes;
    uint32_t rva, flags;
  } sections[3] = {{".text", &text, kTextRva, 0x60000020},
                   {".data", &data, dataRva, 0xC0000040},
                   {".reloc", &reloc, relocRva, 0x42000040}};

  Bytes image(kHeaderBytes);
  memcpy(image.data(), "MZ", 2);
  Poke(&image, 0x3C, 0x80, 4);
  memcpy(image.data() + 0x80, "PE\0\0", 4);
  uint32_t optionalSize = p.wide ? 240 : 224;
  Poke(&image, 0x84, p.wide ? 0x8664 : 0x14C, 2);
  Poke(&image, 0x86, 3, 2);
  Poke(&image, 0x94, optionalSize, 2);
  size_t opt = 0x98;
  Poke(&image, opt, p.wide ? 0x20B : 0x10B, 2);
  if (p.wide) {
    Poke(&image, opt + 24, p.imageBase, 8);
  } else {
    Poke(&image, opt + 28, p.imageBase, 4);
  }
  Poke(&image, opt + 32, kSectionAlign, 4);
  Poke(&image, opt + 36, kFileAlign, 4);
  Poke(&image, opt + 56, imageSize, 4);
  Poke(&image, opt + 60, kHeaderBytes, 4);
  size_t directories = opt + (p.wide ? 108 : 92);
  Poke(&image, directories, 16, 4);
  Poke(&image, directories + 4 + 5 * 8, relocRva, 4);
  Poke(&image, directories + 4 + 5 * 8 + 4, reloc.size(), 4);
  size_t table = opt + optionalSize;
  for (int i = 0; i < 3; i++) {
    const Section &s = sections[i];
    size_t h = table + i * 40;
    memcpy(image.data() + h, s.name, strlen(s.name));
    uint32_t raw = AlignUp(static_cast<uint32_t>(s.bytes->size()), kFileAlign);
    Poke(&image, h + 8, s.bytes->size(), 4);
    Poke(&image, h + 12, s.rva, 4);
    Poke(&image, h + 16, raw, 4);
    Poke(&image, h + 20, image.size(), 4);
    Poke(&image, h + 36, s.flags, 4);
    Bytes padded = *s.bytes;
    padded.resize(raw);
    image.insert(image.end(), padded.begin(), padded.end());
  }
  return image;
}

// Filler that looks like code: mostly bytes no reference starts with.
inline Bytes Filler(std::mt19937 *rng, size_t n) {
  Bytes b(n);
  for (auto &x : b) {
    x = static_cast<uint8_t>((*rng)());
    if (x == 0xE8 || x == 0xE9 || x == 0x0F) x = 0x90;
  }
  return b;
}

inline std::vector<Op> RandomFunction(std::mt19937 *rng, const Program &p, uint32_t functions) {
  std::vector<Op> f;
  int ops = 4 + static_cast<int>((*rng)() % 12);
  for (int i = 0; i < ops; i++) {
    f.push_back({kFiller, 0, Filler(rng, 3 + (*rng)() % 24)});
    OpKind k = static_cast<OpKind>(1 + (*rng)() % 5);
    // A 32-bit image has no RIP-relative load: a call instead, whose target
    // is then a function, never a data slot (the slots may outnumber the
    // functions once the data section has grown).
    if (k == kDataLoad && !p.wide) k = kCall;
    uint32_t target = k == kDataLoad || k == kAbsoluteLoad ? (*rng)() % p.dataSlots : (*rng)() % functions;
    f.push_back({k, target, {}});
  }
  return f;
}

inline Program RandomProgram(std::mt19937 *rng, bool wide, uint32_t functions) {
  Program p;
  p.wide = wide;
  p.imageBase = wide ? 0x180000000ull : 0x10000000ull;
  p.dataSlots = 8 + (*rng)() % 32;
  for (uint32_t i = 0; i < functions; i++) p.functions.push_back(RandomFunction(rng, p, functions));
  for (uint32_t i = 0; i < functions / 2; i++) p.pointers.push_back((*rng)() % functions);
  return p;
}

// One random change of the kind an update makes.
inline void RandomEdit(std::mt19937 *rng, Program *p) {
  uint32_t count = static_cast<uint32_t>(p->functions.size());
  std::vector<Op> &f = p->functions[(*rng)() % count];  // not used after case 1 inserts
  switch ((*rng)() % 5) {
    case 0:  // code inserted into a function
      f.insert(f.begin() + (*rng)() % f.size(), {kFiller, 0, Filler(rng, 1 + (*rng)() % 300)});
      break;
    case 1: {  // a new function, called from an old one
      uint32_t at = (*rng)() % count;
      p->functions.insert(p->functions.begin() + at, RandomFunction(rng, *p, count));
      for (auto &g : p->functions)
        for (Op &op : g)
          if ((op.kind == kCall || op.kind == kJump || op.kind == kCondJump) && op.target >= at) op.target++;
      for (uint32_t &t : p->pointers)
        if (t >= at) t++;
      std::vector<Op> &caller = p->functions[(at + 1) % (count + 1)];
      caller.insert(caller.begin(), {kCall, at, {}});
      break;
    }
    case 2:  // the data section grows, so everything in it moves
      p->dataSlots += 1 + (*rng)() % 300;
      break;
    case 3:  // relocated pointers change
      for (int i = 0; i < 3 && !p->pointers.empty(); i++) p->pointers[(*rng)() % p->pointers.size()] = (*rng)() % count;
      p->pointers.push_back((*rng)() % count);
      break;
    case 4:  // a function's code removed
      if (f.size() > 2) f.erase(f.begin() + (*rng)() % f.size());
      break;
  }
}

}  // namespace pe_test
