// Payload archives and stored bodies written as byte strings, for the
// extraction tests of the host and the Windows trees.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "payload/delta/delta_patch.h"
#include "payload/format/archive_format.h"
#include "payload/format/byte_reader.h"
#include "payload/format/digest160.h"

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

// A delta's old-file list: name, size and digest of each installed file.
inline std::string OldList(const Files &files) {
  std::string out;
  for (auto &f : files) out += Varint(f.first.size()) + f.first + Varint(f.second.size()) + Digest(f.second);
  return out;
}

// A patch that copies the first `copy` old bytes unchanged, then adds the
// literal tail.
inline std::string Patch(uint32_t oldSize, uint32_t copy, const std::string &tail, uint32_t newSize) {
  std::vector<std::string> streams = {Varint(copy), Varint(tail.size()), Varint(0), Varint(copy), "", tail};
  std::string set = Varint(kStreamSetVersion) + Varint(streams.size());
  for (auto &s : streams) set += Varint(s.size());
  for (auto &s : streams) set += s;
  return std::string(reinterpret_cast<const char *>(kDeltaPatchTag), 8) + Varint(oldSize) + Varint(0) +
         Varint(newSize) + set;
}

inline std::string DeltaArchive(const std::string &newEntries, const std::string &list, const std::string &patch) {
  return Varint(kArchiveDelta) + Digest(newEntries) + Varint(list.size()) + list + patch;
}

// A delta from the old files to the new ones whose patch carries the new
// archive whole: it still needs every old file, unchanged.
inline std::string LiteralDelta(const Files &oldFiles, const Files &newFiles) {
  std::string newEntries = Entries(newFiles);
  return DeltaArchive(newEntries, OldList(oldFiles),
                      Patch(Entries(oldFiles).size(), 0, newEntries, newEntries.size()));
}

}  // namespace archive_strings
