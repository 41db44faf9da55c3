// digest_bench: Digest160 over one whole file.
//
//   digest_bench stream FILE [portable]
//       reads the file in 1 MiB pieces into one reused buffer and feeds them
//       through Digest160Update, the way "openssl sha1 FILE" reads it, so
//       that the two whole processes the driver times do the same input work
//   digest_bench whole FILE [portable]
//       reads the file into memory, then digests it in one Digest160 call (as
//       the installer digests its mapped body) and prints "whole_seconds S"
//       and "whole_cpu S", the wall and processor time of that call alone
//
// Both print "path sha-extensions|portable" (the compression path that ran)
// and "digest HEX".
#include <stdlib.h>
#include <string.h>

#include "bench_util.h"

namespace {

bool DigestStream(const char *path, uint8_t digest[kDigestSize]) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  const size_t kPiece = 1 << 20;
  uint8_t *piece = static_cast<uint8_t *>(malloc(kPiece));
  Digest160State s;
  Digest160Init(&s);
  size_t n;
  while (piece && (n = fread(piece, 1, kPiece, f)) > 0) Digest160Update(&s, piece, n);
  bool ok = piece && !ferror(f);
  fclose(f);
  free(piece);
  Digest160Final(&s, digest);
  return ok;
}

bool DigestWhole(const char *path, uint8_t digest[kDigestSize]) {
  std::vector<uint8_t> whole;
  if (!ReadFileBytes(path, &whole)) return false;
  BestTime time;
  Stopwatch start = StartWatch();
  Digest160(whole.data(), whole.size(), digest);
  KeepBest(start, &time);
  PrintBest("whole", time);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  bool stream = argc > 2 && strcmp(argv[1], "stream") == 0;
  if (argc < 3 || (!stream && strcmp(argv[1], "whole") != 0)) {
    fprintf(stderr, "usage: digest_bench stream|whole FILE [portable]\n");
    return 2;
  }
  bool portable = argc > 3 && strcmp(argv[3], "portable") == 0;
  Digest160ForcePath(portable ? kDigestPathPortable : kDigestPathAuto);
  uint8_t digest[kDigestSize];
  if (!(stream ? DigestStream(argv[2], digest) : DigestWhole(argv[2], digest))) {
    fprintf(stderr, "digest_bench: cannot read %s\n", argv[2]);
    return 1;
  }
  printf("path %s\n", !portable && Digest160HasShaExtensions() ? "sha-extensions" : "portable");
  printf("digest ");
  for (size_t i = 0; i < kDigestSize; i++) printf("%02x", digest[i]);
  printf("\n");
  return 0;
}
