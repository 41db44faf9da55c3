// digest_bench: Digest160 over one whole file, mapped as the installer maps
// its own image, in one call.
//
//   digest_bench FILE [auto|portable]
//
// Prints "path sha-extensions|portable" (the compression path that ran),
// "digest_seconds S" and "digest_cpu S" (wall and processor time of the
// digest alone, without mapping the file) and "digest HEX". The driver times
// the whole process against "openssl sha1 FILE".
#include <stdlib.h>
#include <string.h>

#include "bench_util.h"
#include "payload/image_view.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: digest_bench FILE [auto|portable]\n");
    return 2;
  }
  bool portable = argc > 2 && strcmp(argv[2], "portable") == 0;
  Digest160ForcePath(portable ? kDigestPathPortable : kDigestPathAuto);
  ImageView v;
  ImageViewInit(&v);
  if (!ImageViewOpen(&v, argv[1])) {
    fprintf(stderr, "digest_bench: cannot map %s\n", argv[1]);
    return 1;
  }
  uint8_t digest[kDigestSize];
  BestTime time;
  Stopwatch start = StartWatch();
  Digest160(v.view, v.size, digest);
  KeepBest(start, &time);
  printf("path %s\n", !portable && Digest160HasShaExtensions() ? "sha-extensions" : "portable");
  PrintBest("digest", time);
  printf("digest ");
  for (size_t i = 0; i < kDigestSize; i++) printf("%02x", digest[i]);
  printf("\n");
  ImageViewClose(&v);
  return 0;
}
