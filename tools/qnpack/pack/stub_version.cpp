/*
 * Reads a PE image's version resource without Windows. ReadImageProductVersion checks the DOS and
 * PE headers, finds the resource data directory and maps its RVA to a file offset through the
 * section table. It then walks the type, name and language levels of the resource directory down
 * to the version block. ProductVersionOfBlock walks that block's node tree, picks the string table
 * named by the first Translation (or the first table), and converts its ProductVersion from UTF-16
 * to UTF-8. Every read goes through the bounds-checked Load16 and Load32.
 */
#include "pack/stub_version.h"

#include <string.h>

#include "common/text.h"

namespace {

// Version resources have type id 16 (RT_VERSION), and the resource table is data directory 2.
const uint32_t kResourceTypeVersion = 16;
const uint32_t kDirectoryResource = 2;

struct Image {
  const uint8_t *bytes;
  uint32_t size;
};

bool Load16(const Image &im, uint32_t at, uint32_t *out) {
  // Testing at > size first makes size - at safe to compute, so at + 2 never has to be formed and
  // cannot overflow near 0xFFFFFFFF.
  if (at > im.size || im.size - at < 2) return false;
  *out = im.bytes[at] | im.bytes[at + 1] << 8;
  return true;
}

bool Load32(const Image &im, uint32_t at, uint32_t *out) {
  if (at > im.size || im.size - at < 4) return false;
  *out = im.bytes[at] | im.bytes[at + 1] << 8 | im.bytes[at + 2] << 16 | static_cast<uint32_t>(im.bytes[at + 3]) << 24;
  return true;
}

struct Sections {
  uint32_t table;  // file offset of the first section header
  uint32_t count;
};

// The file offset of size bytes at rva, inside one section's raw data.
bool FileOffsetOf(const Image &im, const Sections &s, uint32_t rva, uint32_t size, uint32_t *offset) {
  for (uint32_t i = 0; i < s.count; i++) {
    // Section headers are 40 bytes each: VirtualAddress at +12, SizeOfRawData at +16,
    // PointerToRawData at +20.
    uint32_t h = s.table + i * 40, virtualSize, address, rawSize, rawOffset;
    if (!Load32(im, h + 8, &virtualSize) || !Load32(im, h + 12, &address) || !Load32(im, h + 16, &rawSize) ||
        !Load32(im, h + 20, &rawOffset))
      return false;
    // Only raw data counts: an RVA at or past SizeOfRawData in this section is treated as not
    // here, and the search moves on.
    if (rva < address || rva - address >= rawSize) continue;
    uint32_t within = rva - address;
    // Refuses a range that runs past the section's raw bytes, or a section whose raw bytes run
    // past the file; e.g. rawSize 0x200, within 0x1F0 and size 32 fails, since only 16 bytes
    // remain.
    if (rawSize - within < size || rawOffset > im.size || im.size - rawOffset < rawSize) return false;
    *offset = rawOffset + within;
    return true;
  }
  return false;
}

// The first entry of a resource directory at dir (relative to the section's
// start base), or the entry with the given id; its target offset (below base)
// and whether it is a subdirectory.
bool DirectoryEntry(const Image &im, uint32_t base, uint32_t dir, bool anyId, uint32_t id, uint32_t *target,
                    bool *subdirectory) {
  uint32_t named, ids;
  // A resource directory has a 16-byte header with the named-entry count at +12 and the id-entry
  // count at +14, followed by 8-byte entries.
  if (!Load16(im, base + dir + 12, &named) || !Load16(im, base + dir + 14, &ids)) return false;
  for (uint32_t i = 0; i < named + ids; i++) {
    uint32_t e = base + dir + 16 + i * 8, name, offset;
    if (!Load32(im, e, &name) || !Load32(im, e + 4, &offset)) return false;
    // A set high bit marks a string name, so only numeric ids equal to id match; anyId takes the
    // first entry, named or not.
    if (!anyId && ((name & 0x80000000u) || name != id)) continue;
    *subdirectory = (offset & 0x80000000u) != 0;
    *target = offset & 0x7FFFFFFFu;
    return true;
  }
  return false;
}

// A node of the version block: wLength, wValueLength, wType, key, value and
// children, each 32-bit aligned from the block's start.
struct Node {
  uint32_t start, end;  // offsets in the block
  uint32_t valueLength;
  std::u16string key;
  uint32_t value;     // offset of the value
  uint32_t children;  // offset of the first child
};

uint32_t Align4(uint32_t v) { return (v + 3) & ~3u; }

bool ReadNode(const uint8_t *block, uint32_t blockSize, uint32_t at, Node *n) {
  Image im = {block, blockSize};
  uint32_t length, type;
  if (!Load16(im, at, &length) || !Load16(im, at + 2, &n->valueLength) || !Load16(im, at + 4, &type)) return false;
  // length must cover the three 16-bit fields and stay inside the block; blockSize - at cannot
  // underflow, because Load16 at at succeeded.
  if (length < 6 || length > blockSize - at) return false;
  n->start = at;
  n->end = at + length;
  n->key.clear();
  uint32_t p = at + 6;
  for (;;) {
    uint32_t c;
    // The key is a NUL-terminated UTF-16 string that must end inside the node.
    if (p + 2 > n->end || !Load16(im, p, &c)) return false;
    p += 2;
    if (c == 0) break;
    n->key.push_back(static_cast<char16_t>(c));
  }
  n->value = Align4(p);
  // wType 1 marks text, whose wValueLength counts 16-bit units; otherwise it counts bytes. For
  // example, a valueLength of 6 means 12 bytes for text.
  uint32_t valueBytes = type == 1 ? n->valueLength * 2 : n->valueLength;
  if (n->value > n->end || n->end - n->value < valueBytes) return false;
  n->children = Align4(n->value + valueBytes);
  return true;
}

// The child of parent with the given key, or (empty key) its first child.
bool FindChild(const uint8_t *block, uint32_t blockSize, const Node &parent, const std::u16string &key, Node *child) {
  // Siblings follow one another, each starting at the 4-aligned end of the previous one.
  for (uint32_t at = parent.children; at < parent.end; at = Align4(child->end)) {
    if (!ReadNode(block, blockSize, at, child) || child->end > parent.end) return false;
    if (key.empty() || child->key == key) return true;
  }
  return false;
}

std::u16string Utf16(const char *ascii) { return std::u16string(ascii, ascii + strlen(ascii)); }

std::u16string TranslationKey(const uint8_t *block, const Node &translation) {
  // Fewer than 4 value bytes give an empty key, which makes the caller take the first string
  // table.
  if (translation.valueLength < 4) return std::u16string();
  const uint8_t *v = block + translation.value;
  // The value is a little-endian language and code page, each written as four lowercase hex
  // digits; e.g. 0x0409 and 0x04B0 give "040904b0".
  unsigned language = v[0] | v[1] << 8, codePage = v[2] | v[3] << 8;
  static const char kDigits[] = "0123456789abcdef";
  std::u16string key;
  for (unsigned word : {language, codePage})
    for (int shift = 12; shift >= 0; shift -= 4) key.push_back(static_cast<char16_t>(kDigits[(word >> shift) & 15]));
  return key;
}

bool ProductVersionOfBlock(const uint8_t *block, uint32_t blockSize, std::string *version) {
  Node root, stringInfo, table, value, varInfo, translation;
  if (!ReadNode(block, blockSize, 0, &root) || root.key != Utf16("VS_VERSION_INFO")) return false;
  if (!FindChild(block, blockSize, root, Utf16("StringFileInfo"), &stringInfo)) return false;
  std::u16string tableKey;
  if (FindChild(block, blockSize, root, Utf16("VarFileInfo"), &varInfo) &&
      FindChild(block, blockSize, varInfo, Utf16("Translation"), &translation))
    tableKey = TranslationKey(block, translation);
  // Table names are hex digits in either case.
  bool found = false;
  // Stops at the first table whose lowered key equals tableKey, or at the first table when
  // tableKey is empty; table then holds that node.
  for (uint32_t at = stringInfo.children; !found && at < stringInfo.end; at = Align4(table.end)) {
    if (!ReadNode(block, blockSize, at, &table) || table.end > stringInfo.end) return false;
    std::u16string lower = table.key;
    for (char16_t &c : lower)
      if (c >= 'A' && c <= 'F') c = static_cast<char16_t>(c - 'A' + 'a');
    found = tableKey.empty() || lower == tableKey;
  }
  if (!found || !FindChild(block, blockSize, table, Utf16("ProductVersion"), &value)) return false;
  std::u16string text;
  // The value is read as little-endian UTF-16 units until a NUL or valueLength units.
  for (uint32_t i = 0; i < value.valueLength; i++) {
    char16_t c = static_cast<char16_t>(block[value.value + 2 * i] | block[value.value + 2 * i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  // The buffer allows three UTF-8 bytes per UTF-16 unit plus one, and is then trimmed to the
  // length the conversion returns.
  std::string utf8(text.size() * 3 + 1, '\0');
  int n = Utf16ToUtf8(reinterpret_cast<const WChar *>(text.c_str()), &utf8[0], static_cast<int>(utf8.size()));
  if (n < 0) return false;
  utf8.resize(static_cast<size_t>(n));
  *version = utf8;
  return true;
}

}  // namespace

bool ReadImageProductVersion(const uint8_t *image, uint32_t size, std::string *version) {
  Image im = {image, size};
  uint32_t pe, machineSections, optionalSize, magic;
  // DOS header: "MZ" at the start, and at 0x3C the file offset of the PE signature.
  if (size < 64 || image[0] != 'M' || image[1] != 'Z' || !Load32(im, 0x3C, &pe)) return false;
  uint32_t signature;
  if (!Load32(im, pe, &signature) || signature != 0x00004550u) return false;
  // NumberOfSections is at PE+6, SizeOfOptionalHeader at PE+20, and the optional header and its
  // magic start at PE+24.
  if (!Load16(im, pe + 6, &machineSections) || !Load16(im, pe + 20, &optionalSize) || !Load16(im, pe + 24, &magic))
    return false;
  uint32_t optional = pe + 24;
  // The data directories follow the fixed fields: 96 bytes in PE32, 112 in PE32+.
  uint32_t directories = optional + (magic == 0x20B ? 112 : 96), directoryCount;
  if (magic != 0x10B && magic != 0x20B) return false;
  // NumberOfRvaAndSizes is the last fixed field, just before the directories; it must be large
  // enough to include the resource entry.
  if (!Load32(im, directories - 4, &directoryCount) || directoryCount <= kDirectoryResource) return false;
  uint32_t resourceRva, resourceSize;
  // Each data directory is 8 bytes: an RVA, then a size.
  if (!Load32(im, directories + 8 * kDirectoryResource, &resourceRva) ||
      !Load32(im, directories + 8 * kDirectoryResource + 4, &resourceSize) || resourceRva == 0)
    return false;
  // Section headers follow the optional header, whose size comes from the file header and not from
  // magic.
  Sections sections = {optional + optionalSize, machineSections};
  uint32_t base;
  // The 16-byte root directory header must lie inside one section's raw data.
  if (!FileOffsetOf(im, sections, resourceRva, 16, &base)) return false;
  // Type, name and language levels; the first name and language are taken.
  uint32_t at = 0;
  bool subdirectory;
  // The type level needs the RT_VERSION id, leading to a name subdirectory; after it come the
  // first name, then the first language, which must be a data entry.
  if (!DirectoryEntry(im, base, 0, false, kResourceTypeVersion, &at, &subdirectory) || !subdirectory) return false;
  if (!DirectoryEntry(im, base, at, true, 0, &at, &subdirectory) || !subdirectory) return false;
  if (!DirectoryEntry(im, base, at, true, 0, &at, &subdirectory) || subdirectory) return false;
  uint32_t dataRva, dataSize, dataOffset;
  // A data entry holds an image RVA and the size of the version block, so it is mapped through the
  // sections again, unlike the directory offsets.
  if (!Load32(im, base + at, &dataRva) || !Load32(im, base + at + 4, &dataSize) ||
      !FileOffsetOf(im, sections, dataRva, dataSize, &dataOffset))
    return false;
  return ProductVersionOfBlock(image + dataOffset, dataSize, version);
}
