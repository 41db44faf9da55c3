// Digest160 throughput: the SHA-extension path against the portable path
// (the baseline) on the same 256 MiB, in the same run; processor time, so
// that other work on the machine does not count.
#include <stdlib.h>

#include "bench_util.h"

static double MeasureMiBPerSecond(Digest160Path path, const uint8_t *data, size_t size, uint8_t out[kDigestSize]) {
  Digest160ForcePath(path);
  BestTime best;
  for (int round = 0; round < 3; round++) {
    Stopwatch start = StartWatch();
    Digest160(data, size, out);
    KeepBest(start, &best);
  }
  return size / (1024.0 * 1024.0) / best.cpu;
}

int main() {
  const size_t size = 256u << 20;
  uint8_t *data = static_cast<uint8_t *>(malloc(size));
  if (!data) return 1;
  for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
  uint8_t portable[kDigestSize], fast[kDigestSize];
  double base = MeasureMiBPerSecond(kDigestPathPortable, data, size, portable);
  printf("portable (baseline): %8.1f MiB/s\n", base);
  if (!Digest160HasShaExtensions()) {
    printf("SHA extensions: not on this processor\n");
    return 0;
  }
  double ext = MeasureMiBPerSecond(kDigestPathShaExtensions, data, size, fast);
  printf("SHA extensions:      %8.1f MiB/s  (%.2fx the baseline)\n", ext, ext / base);
  for (size_t i = 0; i < kDigestSize; i++)
    if (portable[i] != fast[i]) {
      printf("the two paths disagree\n");
      return 1;
    }
  free(data);
  return 0;
}
