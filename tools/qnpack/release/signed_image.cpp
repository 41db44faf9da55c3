/*
 * Decides whether a signing tool changed an installer only by appending a certificate table, and
 * blanks the header fields such a table touches. FindSignatureFields walks the headers to the
 * checksum and the security-directory entry. CheckSignedInstaller compares built and signed bytes
 * outside those fields, then checks the appended table's position, padding and entries.
 * ZeroSignatureFields reuses the lookup to clear those fields.
 */
#include "release/signed_image.h"

#include <string.h>

namespace {

uint32_t Le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

const uint32_t kSecurityDirectory = 4;
const uint16_t kCertificateRevision = 0x0200;
const size_t kTableAlignment = 8;

// Where the fields a signature may change lie in an image's headers.
struct SignatureFields {
  size_t checksum;   // offset of the 4-byte CheckSum
  size_t directory;  // offset of the security directory's 8 bytes
};

bool FindSignatureFields(const uint8_t *image, size_t size, SignatureFields *f) {
  // The DOS header must be long enough to hold the 4-byte pointer at 0x3c to the "PE\0\0"
  // signature.
  if (size < 0x40 || image[0] != 'M' || image[1] != 'Z') return false;
  uint32_t pe = Le32(&image[0x3c]);
  // 24 bytes cover the signature and the 20-byte file header, whose optional-header size at pe +
  // 20 is read next.
  if (pe > size || size - pe < 24 || memcmp(&image[pe], "PE\0\0", 4) != 0) return false;
  size_t optional = pe + 24;
  uint16_t optionalSize = Le16(&image[pe + 20]);
  if (size - optional < 2) return false;
  uint16_t magic = Le16(&image[optional]);
  size_t countAt, directories;
  // The magic picks one of two layouts, which place the directory count and the directories at
  // different offsets; the checksum sits at 64 in both.
  if (magic == 0x10b) {
    countAt = 92;
    directories = 96;
  } else if (magic == 0x20b) {
    countAt = 108;
    directories = 112;
  } else {
    return false;
  }
  size_t entry = directories + 8 * kSecurityDirectory;
  // Example: in the first layout the security entry lies at 96 + 32 = 128, so both the optional
  // header and the file must reach 136 bytes past its start.
  if (optionalSize < entry + 8 || size - optional < entry + 8) return false;
  if (Le32(&image[optional + countAt]) <= kSecurityDirectory) return false;
  f->checksum = optional + 64;
  f->directory = optional + entry;
  return true;
}

bool InField(size_t at, size_t start, size_t size) { return at >= start && at < start + size; }

}  // namespace

bool CheckSignedInstaller(const std::vector<uint8_t> &built, const std::vector<uint8_t> &signedBytes,
                          std::string *why) {
  if (signedBytes == built) return true;
  if (signedBytes.size() < built.size()) {
    *why = "the signed file has " + std::to_string(signedBytes.size()) + " bytes, fewer than the " +
           std::to_string(built.size()) + " of the installer that was built";
    return false;
  }
  SignatureFields f;
  if (!FindSignatureFields(built.data(), built.size(), &f)) {
    *why = "the stub has no security directory, so no signature can be added; the signed file differs";
    return false;
  }
  // Only an empty security entry may be filled in; a build that already names a table is refused
  // whenever the signed file differs.
  if (Le32(&built[f.directory]) != 0 || Le32(&built[f.directory + 4]) != 0) {
    *why = "the installer that was built names a certificate table already; the signed file differs";
    return false;
  }
  for (size_t i = 0; i < built.size(); i++) {
    // signedBytes is at least as long as built here, so every index is in range.
    if (signedBytes[i] == built[i] || InField(i, f.checksum, 4) || InField(i, f.directory, 8)) continue;
    *why = "byte " + std::to_string(i) + " differs from the installer that was built (only a certificate table "
           "may be added)";
    return false;
  }
  uint32_t table = Le32(&signedBytes[f.directory]), tableSize = Le32(&signedBytes[f.directory + 4]);
  if (table == 0 && tableSize == 0) {
    *why = std::to_string(signedBytes.size() - built.size()) +
           " bytes were added behind the installer without a certificate table naming them";
    return false;
  }
  // The table must start at the first multiple of 8 at or after the built end, and run to the
  // file's end. Example: a 1001-byte build puts it at 1008, with bytes 1001 to 1007 zero; a
  // 1000-byte build puts it at 1000.
  if (table < built.size() || table - built.size() >= kTableAlignment || table % kTableAlignment != 0 ||
      table > signedBytes.size() || tableSize != signedBytes.size() - table || tableSize < 8) {
    *why = "the certificate table (offset " + std::to_string(table) + ", " + std::to_string(tableSize) +
           " bytes) is not the file's end behind the installer that was built";
    return false;
  }
  for (size_t i = built.size(); i < table; i++) {
    if (signedBytes[i] != 0) {
      *why = "the padding before the certificate table is not zero";
      return false;
    }
  }
  // The table is a list of WIN_CERTIFICATE entries, each 8-byte aligned.
  for (size_t at = table; at < signedBytes.size();) {
    // A remainder under 8 bytes reads as length 0 and fails, so the revision at at + 4 is read
    // only within bounds.
    uint32_t length = signedBytes.size() - at >= 8 ? Le32(&signedBytes[at]) : 0;
    if (length < 8 || length > signedBytes.size() - at || Le16(&signedBytes[at + 4]) != kCertificateRevision) {
      *why = "the certificate table holds a malformed entry at offset " + std::to_string(at);
      return false;
    }
    // A 13-byte entry advances 16; rounding past the end simply ends the loop.
    at += (length + kTableAlignment - 1) / kTableAlignment * kTableAlignment;
  }
  return true;
}

void ZeroSignatureFields(uint8_t *image, size_t size) {
  SignatureFields f;
  if (!FindSignatureFields(image, size, &f)) return;
  memset(&image[f.checksum], 0, 4);
  memset(&image[f.directory], 0, 8);
}
