/*
 * Writes the byte layouts the installer decodes: entry headers, the full archive (type varint,
 * digest of the entry sequence, the sequence), the delta archive (type, digest of the new
 * sequence, length-prefixed old-file list, patch) and the web installer's address list. A caller
 * builds an entry sequence from AppendEntryHeader followed by each file's data, then wraps it with
 * BuildFullArchive or MakeFullArchiveInPlace. The digest is always taken over the bare sequence,
 * before any header is put in front of it.
 */
#include "pack/archive_writer.h"

#include "io/varint.h"
#include "payload/format/archive_format.h"
#include "payload/format/digest160.h"

namespace {

// Little-endian, low byte first: 0x0102 becomes 02 01 00 00.
void AppendLe32(std::vector<uint8_t> *out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Shared by both full-archive builders, so the copying form and the in-place form produce the same
// bytes.
void AppendFullArchiveHeader(const std::vector<uint8_t> &sequence, std::vector<uint8_t> *out) {
  uint8_t digest[kDigestSize];
  Digest160(sequence.data(), sequence.size(), digest);
  AppendVarint(out, kArchiveFull);
  out->insert(out->end(), digest, digest + kDigestSize);
}

}  // namespace

void AppendEntryHeader(std::vector<uint8_t> *sequence, const std::string &name, uint32_t size) {
  AppendVarint(sequence, static_cast<uint32_t>(name.size()));
  sequence->insert(sequence->end(), name.begin(), name.end());
  AppendVarint(sequence, size);
}

void BuildFullArchive(const std::vector<uint8_t> &sequence, std::vector<uint8_t> *archive) {
  archive->clear();
  archive->reserve(sequence.size() + kFullArchiveHeaderSize);
  AppendFullArchiveHeader(sequence, archive);
  archive->insert(archive->end(), sequence.begin(), sequence.end());
}

// The digest must be computed before the insert, because inserting at the front shifts the
// sequence and the header would otherwise cover itself.
void MakeFullArchiveInPlace(std::vector<uint8_t> *sequence) {
  std::vector<uint8_t> header;
  AppendFullArchiveHeader(*sequence, &header);
  sequence->insert(sequence->begin(), header.begin(), header.end());
}

// An old-file record has the same layout as an entry header, but it is followed by the digest of
// the file's bytes instead of the bytes themselves.
void AppendOldFileRecord(std::vector<uint8_t> *list, const std::string &name, const uint8_t *data, uint32_t size) {
  uint8_t digest[kDigestSize];
  Digest160(data, size, digest);
  AppendEntryHeader(list, name, size);
  list->insert(list->end(), digest, digest + kDigestSize);
}

void BuildDeltaArchive(const uint8_t newDigest[20], const std::vector<uint8_t> &oldList,
                       const std::vector<uint8_t> &patch, std::vector<uint8_t> *archive) {
  archive->clear();
  // The reserve is only a size hint; the extra room is for the type varint, the digest and the
  // list-length varint.
  archive->reserve(oldList.size() + patch.size() + 32);
  AppendVarint(archive, kArchiveDelta);
  archive->insert(archive->end(), newDigest, newDigest + kDigestSize);
  // The list length lets a reader take the list as its own range; the patch has no length field
  // and runs to the end of the archive.
  AppendVarint(archive, static_cast<uint32_t>(oldList.size()));
  archive->insert(archive->end(), oldList.begin(), oldList.end());
  archive->insert(archive->end(), patch.begin(), patch.end());
}

// Each length counts the terminating zero, so "ab" becomes 03 00 00 00 61 62 00; an empty vector
// gives just a zero count.
void BuildAddressList(const std::vector<std::string> &urls, std::vector<uint8_t> *out) {
  out->clear();
  AppendLe32(out, static_cast<uint32_t>(urls.size()));
  for (const std::string &u : urls) {
    AppendLe32(out, static_cast<uint32_t>(u.size() + 1));
    out->insert(out->end(), u.begin(), u.end());
    out->push_back(0);
  }
}
