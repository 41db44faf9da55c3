// payload_dump: the byte sequences inside an installer, written to files for
// the tools the benchmarks compare with.
//
//   payload_dump full INSTALLER OUT
//       OUT: the entry sequence of a full installer
//   payload_dump delta INSTALLER OLD_DIR OUT
//       OUT.old: the old entry sequence rebuilt from OLD_DIR in old-file-list
//                order, as the installer rebuilds it
//       OUT.new: the new entry sequence (the patched old one, checked against
//                the archive's digest)
//       OUT.patch: the raw patch stream, as ApplyDeltaPatch reads it
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench_util.h"
#include "payload/delta/delta_patch.h"
#include "payload/format/archive_format.h"
#include "payload/format/decode.h"
#include "payload/format/image_view.h"

namespace {

// Prints the message and always returns false, so a caller can return it directly or end an `||`
// chain with it, as the full branch of main does.
bool Fail(const char *what) {
  fprintf(stderr, "payload_dump: %s\n", what);
  return false;
}

// Always returns true; the bytes appended are however many EncodeVarint reports for v.
bool AppendVarintTo(std::vector<uint8_t> *out, uint32_t v) {
  uint8_t bytes[5];
  int n = EncodeVarint(v, bytes);
  out->insert(out->end(), bytes, bytes + n);
  return true;
}

// Takes the list reader by value, so the caller's reader does not move. Each record appends the
// varint name length, the name as recorded, the varint size and then the file's bytes. The first
// malformed record, missing file or size mismatch stops the rebuild with false.
bool RebuildOld(ByteReader list, const std::string &oldDir, std::vector<uint8_t> *out) {
  // Reused for every record; ReadFileBytes clears it before each read.
  std::vector<uint8_t> bytes;
  while (!ReaderIsEmpty(&list)) {
    OldFileRecord f;
    if (ReadOldFileRecord(&list, &f) != 0) return Fail("the old-file list is malformed");
    std::string name(reinterpret_cast<const char *>(f.name), f.nameLength);
    for (char &c : name)
      if (c == '\\') c = '/';
    std::string path = oldDir + "/" + name;
    if (!ReadFileBytes(path.c_str(), &bytes) || bytes.size() != f.size) {
      fprintf(stderr, "payload_dump: %s is missing or differs from the old-file list\n", path.c_str());
      return false;
    }
    AppendVarintTo(out, f.nameLength);
    out->insert(out->end(), f.name, f.name + f.nameLength);
    AppendVarintTo(out, f.size);
    out->insert(out->end(), bytes.begin(), bytes.end());
  }
  return true;
}

bool SameDigest(const uint8_t *data, size_t n, const uint8_t expected[kDigestSize]) {
  uint8_t d[kDigestSize];
  Digest160(data, n, d);
  return memcmp(d, expected, kDigestSize) == 0;
}

// r starts just after the archive header. The varint list length is read, that range becomes the
// old-file list, and everything after it is the patch.
bool DumpDelta(ByteReader r, const ArchiveHeader &h, const std::string &oldDir, const std::string &out) {
  uint32_t listLength;
  ByteReader list;
  if (!ReadVarint(&r, &listLength) || !TakeRange(&r, listLength, &list)) return Fail("truncated old-file list");
  std::vector<uint8_t> old;
  if (!RebuildOld(list, oldDir, &old)) return false;
  // A copy, because ApplyDeltaPatch advances its reader; r stays at the patch start so the raw
  // stream can be written out below.
  ByteReader patch = r;
  GrowBuffer neu;
  GrowInit(&neu);
  int res = ApplyDeltaPatch(old.data(), static_cast<uint32_t>(old.size()), &patch, &neu);
  bool ok = res == 0 && SameDigest(neu.data, neu.size, h.digest);
  if (!ok) Fail("the patched old sequence does not match the archive digest");
  // The writes short-circuit in order, so a failed .old write skips .new and .patch. Nothing is
  // written when the patched bytes miss the digest.
  ok = ok && WriteFileBytes((out + ".old").c_str(), old.data(), old.size()) &&
       WriteFileBytes((out + ".new").c_str(), neu.data, neu.size) &&
       WriteFileBytes((out + ".patch").c_str(), r.cursor, ReaderRemaining(&r));
  GrowRelease(&neu);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  // The mode decides the argument count: full needs exactly four, delta exactly five; anything
  // else is a usage error.
  bool full = argc == 4 && strcmp(argv[1], "full") == 0;
  bool delta = argc == 5 && strcmp(argv[1], "delta") == 0;
  if (!full && !delta) {
    fprintf(stderr, "usage: payload_dump full INSTALLER OUT | payload_dump delta INSTALLER OLD_DIR OUT\n");
    return 2;
  }
  uint8_t header[4] = {0, 0, 0, 0};
  uint32_t length;
  ImageView *image;
  const uint8_t *body = LocatePayload(argv[2], header, &length, &image);
  if (!body) {
    Fail("no payload found");
    return 1;
  }
  GrowBuffer decoded;
  GrowInit(&decoded);
  int res = DecodePayloadBody(body, length, &decoded);
  ByteReader r;
  ReaderInit(&r, decoded.data, decoded.size);
  ArchiveHeader h;
  bool ok = false;
  if (res != 0) {
    fprintf(stderr, "payload_dump: decoding gave %d\n", res);
  } else if (!ReadArchiveHeader(&r, &h)) {
    Fail("truncated archive header");
  } else if (full && h.type == kArchiveFull) {
    // In a full archive every byte after the header is the entry sequence; it is written only if
    // its digest matches.
    ok = SameDigest(r.cursor, ReaderRemaining(&r), h.digest) || Fail("the entry sequence does not match its digest");
    ok = ok && WriteFileBytes(argv[3], r.cursor, ReaderRemaining(&r));
  } else if (delta && h.type == kArchiveDelta) {
    ok = DumpDelta(r, h, argv[3], argv[4]);
  } else {
    // Reached when the requested mode and the archive's type disagree.
    Fail("the archive is of the other kind");
  }
  // Runs on every outcome, so the decoded buffer and the mapped image are always released before
  // exit.
  GrowRelease(&decoded);
  ImageViewClose(image);
  free(image);
  return ok ? 0 : 1;
}
