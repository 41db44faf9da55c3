// decode_bench: DecodePayloadBody against the LZMA SDK's decoder and x86
// filter called bare on the same stream, in the same process.
//
//   decode_bench ours|bare INSTALLER [portable]
//                                            one run of one side (for callgrind:
//                                            --toggle-collect=*RunOurs* or *RunBare*);
//                                            "portable" keeps Digest160 off the
//                                            SHA extensions, which valgrind cannot run
//   decode_bench both INSTALLER ROUNDS       the two sides alternately, ROUNDS
//                                            times each; the best seconds of each
//
// Prints "<side>_seconds S" (wall), "<side>_cpu S" (processor time), "<side>_output
// <digest of the decoded bytes>" and
// "digest_path" (which Digest160 path DecodePayloadBody took).
// The body is read from the mapped installer, as the installer reads it. The
// bare side decodes into a buffer allocated before its clock starts, a new
// one each round, so that both sides write into memory not touched before;
// DecodePayloadBody allocates its own (on the host, BlockAlloc is the heap)
// and that is part of its cost.
#include <stdlib.h>
#include <string.h>

#include "Bra.h"
#include "LzmaDec.h"
#include "bench_util.h"
#include "payload/format/byte_reader.h"
#include "payload/format/decode.h"
#include "payload/format/image_view.h"
#include "payload/format/payload_format.h"

namespace {

void *HeapAllocate(ISzAllocPtr, size_t size) { return malloc(size); }
void HeapRelease(ISzAllocPtr, void *address) { free(address); }
const ISzAlloc kHeap = {HeapAllocate, HeapRelease};

struct Body {
  const uint8_t *bytes;
  uint32_t length;
  // The LZMA stream inside it, for the bare side.
  uint32_t decodedSize;
  const uint8_t *props;
  const uint8_t *stream;
  uint32_t streamLength;
};

bool ParseBody(const uint8_t *bytes, uint32_t length, Body *b) {
  b->bytes = bytes;
  b->length = length;
  ByteReader r;
  ReaderInit(&r, bytes, length);
  uint32_t filter;
  if (!Skip(&r, kDigestSize) || !ReadVarint(&r, &b->decodedSize) || !ReadVarint(&r, &filter)) return false;
  if (b->decodedSize == 0 || filter != kFilterX86 || ReaderRemaining(&r) < kLzmaPropsSize) return false;
  b->props = r.cursor;
  b->stream = r.cursor + kLzmaPropsSize;
  b->streamLength = ReaderRemaining(&r) - kLzmaPropsSize;
  return true;
}

__attribute__((noinline)) int RunOurs(const Body &b, GrowBuffer *out) {
  return DecodePayloadBody(b.bytes, b.length, out);
}

__attribute__((noinline)) int RunBare(const Body &b, uint8_t *out) {
  SizeT outLength = b.decodedSize, inLength = b.streamLength;
  ELzmaStatus status;
  SRes res = LzmaDecode(out, &outLength, b.stream, &inLength, b.props, kLzmaPropsSize, LZMA_FINISH_ANY, &status,
                        &kHeap);
  if (res != SZ_OK || outLength != b.decodedSize) return 3;
  UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  z7_BranchConvSt_X86_Dec(out, outLength, 0, &state);
  return 0;
}

// Times one run of our side; the decoded bytes' digest is printed once.
bool TimeOurs(const Body &b, bool print, BestTime *best) {
  GrowBuffer out;
  GrowInit(&out);
  Stopwatch start = StartWatch();
  int res = RunOurs(b, &out);
  KeepBest(start, best);
  if (res != 0) {
    fprintf(stderr, "decode_bench: DecodePayloadBody gave %d\n", res);
    GrowRelease(&out);
    return false;
  }
  if (print) PrintDigestLine("ours_output", out.data, out.size);
  GrowRelease(&out);
  return true;
}

bool TimeBare(const Body &b, bool print, BestTime *best) {
  uint8_t *buffer = static_cast<uint8_t *>(malloc(b.decodedSize));
  if (!buffer) return false;
  Stopwatch start = StartWatch();
  int res = RunBare(b, buffer);
  KeepBest(start, best);
  if (res != 0) fprintf(stderr, "decode_bench: LzmaDecode failed\n");
  if (res == 0 && print) PrintDigestLine("bare_output", buffer, b.decodedSize);
  free(buffer);
  return res == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: decode_bench ours|bare INSTALLER | decode_bench both INSTALLER ROUNDS\n");
    return 2;
  }
  const char *side = argv[1];
  bool both = strcmp(side, "both") == 0;
  int rounds = both && argc > 3 ? atoi(argv[3]) : 1;
  bool portable = !both && argc > 3 && strcmp(argv[3], "portable") == 0;
  if (portable) Digest160ForcePath(kDigestPathPortable);
  uint8_t header[4] = {0, 0, 0, 0};
  uint32_t length;
  ImageView *image;
  const uint8_t *bytes = LocatePayload(argv[2], header, &length, &image);
  Body body;
  if (!bytes || !ParseBody(bytes, length, &body)) {
    fprintf(stderr, "decode_bench: %s holds no LZMA body with the x86 filter\n", argv[2]);
    return 1;
  }
  bool ours = both || strcmp(side, "ours") == 0;
  bool bare = both || strcmp(side, "bare") == 0;
  BestTime bestOurs, bestBare;
  for (int i = 0; i < rounds; i++) {
    if (ours && !TimeOurs(body, i == 0, &bestOurs)) return 1;
    if (bare && !TimeBare(body, i == 0, &bestBare)) return 1;
  }
  // Under valgrind the processor it shows may lack the SHA extensions.
  if (ours) printf("digest_path %s\n", !portable && Digest160HasShaExtensions() ? "sha-extensions" : "portable");
  if (ours) PrintBest("ours", bestOurs);
  if (bare) PrintBest("bare", bestBare);
  ImageViewClose(image);
  free(image);
  return 0;
}
