// patch_bench: ApplyDeltaPatch on a whole delta, best of several rounds.
//
//   patch_bench OLD_SEQ PATCH INSTALLER ROUNDS
//
// OLD_SEQ is the rebuilt old entry sequence and PATCH the raw patch stream
// (both written by payload_dump); INSTALLER is the delta installer they came
// from. Prints:
//   apply_seconds, apply_cpu S          ApplyDeltaPatch from the decoded
//                                       patch in memory (wall, processor)
//   decode_apply_seconds, decode_apply_cpu S
//                                       DecodePayloadBody of the installer's
//                                       body, then ApplyDeltaPatch on the
//                                       patch inside it
//   output HEX              digest of the patched bytes
// The old sequence is in memory before the clock starts in both.
#include <stdlib.h>

#include "bench_util.h"
#include "payload/delta/delta_patch.h"
#include "payload/format/archive_format.h"
#include "payload/format/decode.h"
#include "payload/format/image_view.h"

namespace {

int Apply(const std::vector<uint8_t> &old, ByteReader patch, GrowBuffer *out) {
  return ApplyDeltaPatch(old.data(), static_cast<uint32_t>(old.size()), &patch, out);
}

// The patch behind the archive header and the old-file list.
bool PatchInArchive(const GrowBuffer &decoded, ByteReader *patch) {
  ReaderInit(patch, decoded.data, decoded.size);
  ArchiveHeader h;
  uint32_t listLength;
  return ReadArchiveHeader(patch, &h) && h.type == kArchiveDelta && ReadVarint(patch, &listLength) &&
         Skip(patch, listLength);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: patch_bench OLD_SEQ PATCH INSTALLER ROUNDS\n");
    return 2;
  }
  std::vector<uint8_t> old, patchBytes;
  if (!ReadFileBytes(argv[1], &old) || !ReadFileBytes(argv[2], &patchBytes)) {
    fprintf(stderr, "patch_bench: cannot read the old sequence or the patch\n");
    return 1;
  }
  uint8_t header[4] = {0, 0, 0, 0};
  uint32_t bodyLength;
  ImageView *image;
  const uint8_t *body = LocatePayload(argv[3], header, &bodyLength, &image);
  if (!body) {
    fprintf(stderr, "patch_bench: %s has no payload\n", argv[3]);
    return 1;
  }
  int rounds = atoi(argv[4]);
  BestTime bestApply, bestBoth;
  for (int i = 0; i < rounds; i++) {
    ByteReader patch;
    ReaderInit(&patch, patchBytes.data(), static_cast<uint32_t>(patchBytes.size()));
    GrowBuffer out;
    GrowInit(&out);
    Stopwatch start = StartWatch();
    int res = Apply(old, patch, &out);
    KeepBest(start, &bestApply);
    if (res != 0) {
      fprintf(stderr, "patch_bench: ApplyDeltaPatch gave %d\n", res);
      return 1;
    }
    if (i == 0) PrintDigestLine("output", out.data, out.size);
    GrowRelease(&out);

    GrowBuffer decoded;
    GrowInit(&decoded);
    GrowInit(&out);
    start = StartWatch();
    res = DecodePayloadBody(body, bodyLength, &decoded);
    bool found = res == 0 && PatchInArchive(decoded, &patch);
    if (found) res = Apply(old, patch, &out);
    KeepBest(start, &bestBoth);
    if (!found || res != 0) {
      fprintf(stderr, "patch_bench: the installer's patch did not apply\n");
      return 1;
    }
    GrowRelease(&decoded);
    GrowRelease(&out);
  }
  PrintBest("apply", bestApply);
  PrintBest("decode_apply", bestBoth);
  ImageViewClose(image);
  free(image);
  return 0;
}
