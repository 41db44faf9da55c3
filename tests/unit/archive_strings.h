// Payload archives and stored bodies written as byte strings, for the
// extraction tests of the host and the Windows trees.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "payload/archive_format.h"
#include "payload/byte_reader.h"
#include "payload/digest160.h"

namespace archive_strings {

typedef std::vector<std::pair<std::string, std::string>> Files;  // name, content

inline std::string Varint(uint32_t v) {
  uint8_t bytes[5];
  return std::string(reinterpret_cast<char *>(bytes), EncodeVarint(v, bytes));
}

inline std::string Digest(const std::string &bytes) {
  uint8_t d[kDigestSize];
  Digest160(bytes.data(), bytes.size(), d);
  return std::string(reinterpret_cast<char *>(d), kDigestSize);
}

inline std::string Entries(const Files &files) {
  std::string out;
  for (auto &f : files) out += Varint(f.first.size()) + f.first + Varint(f.second.size()) + f.second;
  return out;
}

inline std::string FullArchive(const std::string &entries) {
  return Varint(kArchiveFull) + Digest(entries) + entries;
}

// A stored body (decoded size 0) around the archive.
inline std::string Body(const std::string &archive, uint32_t filter = 0) {
  std::string rest = Varint(0) + Varint(filter) + archive;
  return Digest(rest) + rest;
}

}  // namespace archive_strings
