/*
 * Reads built installers back. ReadInstallerArchive fully decodes a payload into an
 * InstallerArchive, whose rest points into its own decoded buffer; full archives are also checked
 * for digest, names and folded duplicates. ReleaseInstallerArchive frees that buffer.
 * ProbeInstaller is cheaper: it checks the body digest, reads the size field and decodes only the
 * first bytes to get the archive type and digest. ProbeShippedInstallers requires every path to be
 * a full installer with a distinct digest. The product version is read from the image before the
 * payload and left empty when it cannot be read.
 */
#include "pack/installer_reader.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "Bra.h"
#include "LzmaDec.h"
#include "io/file_system.h"
#include "pack/inspect.h"
#include "pack/payload_view.h"
#include "pack/stub_version.h"
#include "payload/format/archive_format.h"
#include "payload/format/byte_reader.h"
#include "payload/format/decode.h"
#include "payload/format/payload_format.h"
#include "payload/txn/name_fold.h"
#include "payload/txn/safe_name.h"

namespace {

// Applies the same checks as extract: first the digest over the whole remainder, then each entry's
// framing and name.
bool CheckFullEntries(const InstallerArchive &a, const uint8_t digest[kDigestSize], std::string *error) {
  uint8_t actual[kDigestSize];
  Digest160(a.rest, a.restSize, actual);
  if (memcmp(actual, digest, kDigestSize) != 0) {
    *error = "the entry sequence does not match the archive digest";
    return false;
  }
  ByteReader r;
  ReaderInit(&r, a.rest, a.restSize);
  std::vector<ArchiveEntry> entries;
  for (uint32_t count = 1; !ReaderIsEmpty(&r); count++) {
    ArchiveEntry e;
    if (ReadArchiveEntry(&r, &e) != 0) {
      *error = "entry " + std::to_string(count) + " is malformed or truncated";
      return false;
    }
    if (!IsSafeRelativeName(e.name, e.nameLength) || memchr(e.name, 0, e.nameLength)) {
      *error = PrintableName(e.name, e.nameLength) + ": unsafe entry name";
      return false;
    }
    entries.push_back(e);
  }
  // Two entries of one file (names compared as the installer compares them)
  // make the installer refuse the archive, and a delta from it could never
  // apply.
  auto folded = [](const ArchiveEntry &x, const ArchiveEntry &y) {
    return CompareFoldedNames(x.name, x.nameLength, y.name, y.nameLength) < 0;
  };
  // After a folded sort, any neighbour that is not strictly less is equal when case is ignored, as
  // "A.txt" and "a.txt" are.
  std::sort(entries.begin(), entries.end(), folded);
  for (size_t i = 1; i < entries.size(); i++) {
    if (!folded(entries[i - 1], entries[i])) {
      *error = PrintableName(entries[i].name, entries[i].nameLength) + ": two entries name this file";
      return false;
    }
  }
  return true;
}

// Used by both DecodeArchive and ProbeInstaller, so web installers are refused the same way on
// both paths.
bool LocateArchivePayload(const std::vector<uint8_t> &file, PayloadView *v, std::string *error) {
  if (!LocatePayloadIn(file.data(), file.size(), v, error)) return false;
  if (v->flags & kFlagWebInstaller) {
    *error = "a web installer carries no archive";
    return false;
  }
  return true;
}

bool DecodeArchive(const std::vector<uint8_t> &file, InstallerArchive *a, std::string *error) {
  PayloadView v;
  if (!LocateArchivePayload(file, &v, error)) return false;
  // A missing product version is not an error; the field is just left empty.
  if (!ReadImageProductVersion(file.data(), v.payloadStart, &a->productVersion)) a->productVersion.clear();
  int res = DecodePayloadBody(v.body, v.bodyLength, &a->decoded);
  if (res != 0) {
    *error = "decoding the payload failed with result " + std::to_string(res);
    return false;
  }
  ByteReader r;
  ReaderInit(&r, a->decoded.data, a->decoded.size);
  ArchiveHeader h;
  if (!ReadArchiveHeader(&r, &h)) {
    *error = "the archive header is truncated";
    return false;
  }
  if (h.type != kArchiveFull && h.type != kArchiveDelta) {
    *error = "unknown archive type";
    return false;
  }
  // identity is the header digest: for a full archive that of its entry sequence, for a delta that
  // of the new sequence.
  a->type = h.type;
  memcpy(a->identity, h.digest, kDigestSize);
  // rest points into a->decoded and stays valid only until ReleaseInstallerArchive.
  a->rest = r.cursor;
  a->restSize = ReaderRemaining(&r);
  // Only full archives are checked further; a delta's rest is returned unchecked.
  return h.type != kArchiveFull || CheckFullEntries(*a, h.digest, error);
}

// Allocator callbacks in the ISzAlloc form that LzmaDecode takes.
void *LzmaAllocate(ISzAllocPtr, size_t size) { return malloc(size); }
void LzmaRelease(ISzAllocPtr, void *address) { free(address); }

// Decodes only the archive's header from a body's fields (after its digest):
// the first bytes of the LZMA stream, and the x86 filter undone over them
// (the filter looks 4 bytes ahead, so a few more are decoded than read).
bool PeekArchiveHeader(ByteReader fields, uint32_t decodedSize, ArchiveHeader *h, std::string *error) {
  uint32_t filter;
  uint8_t head[64];
  SizeT headSize = 0;
  if (!ReadVarint(&fields, &filter) || (filter != kFilterNone && filter != kFilterX86)) {
    *error = "the body's filter field is unreadable";
    return false;
  }
  if (decodedSize == 0) {
    headSize = ReaderRemaining(&fields) < sizeof head ? ReaderRemaining(&fields) : sizeof head;
    memcpy(head, fields.cursor, headSize);
  } else if (ReaderRemaining(&fields) >= kLzmaPropsSize) {
    // Asks for at most 64 decoded bytes; a decodedSize of 20 asks for 20.
    headSize = decodedSize < sizeof head ? decodedSize : sizeof head;
    SizeT srcLength = ReaderRemaining(&fields) - kLzmaPropsSize;
    ELzmaStatus status;
    const ISzAlloc alloc = {LzmaAllocate, LzmaRelease};
    // LZMA_FINISH_ANY lets decoding stop once headSize bytes are out, without reaching the
    // stream's end; LzmaDecode sets headSize to what it produced. A failure sets it to 0, so the
    // header read below fails.
    if (LzmaDecode(head, &headSize, fields.cursor + kLzmaPropsSize, &srcLength, fields.cursor, kLzmaPropsSize,
                   LZMA_FINISH_ANY, &status, &alloc) != SZ_OK)
      headSize = 0;
  }
  if (filter == kFilterX86 && headSize > 0) {
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    // The filter is undone from position 0, the start of the decoded data, over the head prefix
    // only.
    z7_BranchConvSt_X86_Dec(head, headSize, 0, &state);
  }
  ByteReader r;
  ReaderInit(&r, head, static_cast<uint32_t>(headSize));
  if (!ReadArchiveHeader(&r, h) || (h->type != kArchiveFull && h->type != kArchiveDelta)) {
    *error = "the archive header is unreadable";
    return false;
  }
  return true;
}

}  // namespace

// The fields are reset first so that ReleaseInstallerArchive is valid on every failure path. The
// file vector is scoped so the raw file is freed before returning, leaving only the decoded
// buffer.
bool ReadInstallerArchive(const std::string &path, InstallerArchive *a, std::string *error) {
  a->productVersion.clear();
  GrowInit(&a->decoded);
  a->type = 0;
  a->rest = nullptr;
  a->restSize = 0;
  bool ok;
  {
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, &file, error)) return false;
    ok = DecodeArchive(file, a, error);
  }
  // The path is added here once; the inner functions leave their messages without it.
  if (!ok) {
    *error = path + ": " + *error;
    ReleaseInstallerArchive(a);
  }
  return ok;
}

void ReleaseInstallerArchive(InstallerArchive *a) {
  GrowRelease(&a->decoded);
  a->rest = nullptr;
  a->restSize = 0;
}

// A delta archive is released before returning false, so on failure the caller holds nothing.
bool ReadFullInstaller(const std::string &path, InstallerArchive *a, std::string *error) {
  if (!ReadInstallerArchive(path, a, error)) return false;
  if (a->type == kArchiveFull) return true;
  *error = path + ": a delta installer, not a full installer";
  ReleaseInstallerArchive(a);
  return false;
}

// The body digest is checked here by hand instead of through DecodePayloadBody, so the full
// archive is never decoded.
bool ProbeInstaller(const std::string &path, InstallerProbe *probe, std::string *error) {
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, &file, error)) return false;
  PayloadView v;
  ByteReader fields;
  bool ok = LocateArchivePayload(file, &v, error);
  if (ok && v.bodyLength < kDigestSize) {
    *error = "the body is shorter than its digest";
    ok = false;
  }
  if (ok) {
    uint8_t actual[kDigestSize];
    Digest160(v.body + kDigestSize, v.bodyLength - kDigestSize, actual);
    // fields is set up before the comparison, and PeekArchiveHeader is reached only when every
    // check before it passed.
    ReaderInit(&fields, v.body + kDigestSize, v.bodyLength - kDigestSize);
    if (memcmp(actual, v.body, kDigestSize) != 0) {
      *error = "the body digest does not match (the file is damaged)";
      ok = false;
    } else if (!ReadVarint(&fields, &probe->decodedSize)) {
      *error = "the body's size field is unreadable";
      ok = false;
    }
  }
  ArchiveHeader h;
  ok = ok && PeekArchiveHeader(fields, probe->decodedSize, &h, error);
  if (ok) {
    probe->type = h.type;
    memcpy(probe->identity, h.digest, kDigestSize);
  }
  if (!ok) {
    *error = path + ": " + *error;
    return false;
  }
  // A stored body gives 0 as its size: the rest of the body is the archive.
  if (probe->decodedSize == 0) probe->decodedSize = ReaderRemaining(&fields);
  if (!ReadImageProductVersion(file.data(), v.payloadStart, &probe->productVersion)) probe->productVersion.clear();
  return true;
}

bool ProbeShippedInstallers(const std::vector<std::string> &paths, std::vector<InstallerProbe> *probes,
                            std::string *error) {
  // Each probe is filled in place. On failure the earlier entries stay filled and the rest keep
  // their defaults.
  probes->resize(paths.size());
  for (size_t i = 0; i < paths.size(); i++) {
    InstallerProbe &p = (*probes)[i];
    if (!ProbeInstaller(paths[i], &p, error)) return false;
    if (p.type != kArchiveFull) {
      *error = paths[i] + ": a delta installer, not a full installer";
      return false;
    }
    // Each probe is compared with all earlier ones, so two installers whose entry sequences have
    // the same digest are refused.
    for (size_t j = 0; j < i; j++) {
      if (memcmp(p.identity, (*probes)[j].identity, kDigestSize) == 0) {
        *error = paths[i] + ": installs the same files as " + paths[j] + "; give each shipped version once";
        return false;
      }
    }
  }
  return true;
}
