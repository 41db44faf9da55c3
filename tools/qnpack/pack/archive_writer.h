// Writers of the decoded payloads: the entry sequence, the full and delta
// archives around it, the old-file list and the web installer's address list.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "payload/format/digest160.h"

// The installer keeps the decoded archive (and for a delta the rebuilt old
// and the new entry sequences) in 32-bit buffers; below 2 GiB each.
const uint64_t kMaxDecodedSize = 0x7FFFFFFFu;

// Entry header: varint name length, name, varint data size (data follows).
void AppendEntryHeader(std::vector<uint8_t> *sequence, const std::string &name, uint32_t size);

// What a full archive puts before its entry sequence: varint 0x201 (two
// bytes) and the digest of the sequence.
const uint32_t kFullArchiveHeaderSize = 2 + kDigestSize;

// varint 0x201, digest of the sequence, the sequence.
void BuildFullArchive(const std::vector<uint8_t> &sequence, std::vector<uint8_t> *archive);

// The same archive made in the sequence's own buffer: the header goes in
// front, without a copy when the buffer has room for it.
void MakeFullArchiveInPlace(std::vector<uint8_t> *sequence);

// One old-file list record: varint name length, name, varint size, digest.
void AppendOldFileRecord(std::vector<uint8_t> *list, const std::string &name, const uint8_t *data, uint32_t size);

// varint 0x101, digest of the new entry sequence, varint list length, list,
// patch.
void BuildDeltaArchive(const uint8_t newDigest[20], const std::vector<uint8_t> &oldList,
                       const std::vector<uint8_t> &patch, std::vector<uint8_t> *archive);

// 32-bit LE count, then per string its 32-bit LE length with the zero and
// the bytes with the zero.
void BuildAddressList(const std::vector<std::string> &urls, std::vector<uint8_t> *out);
