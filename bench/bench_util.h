// Helpers shared by the benchmark programs: whole-file reads and writes,
// the best wall and processor time of several runs, and the digest line
// every program prints so that the driver can check that each side
// produced the same bytes.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <vector>

#include "payload/format/digest160.h"

inline bool ReadFileBytes(const char *path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  out->clear();
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

inline bool WriteFileBytes(const char *path, const uint8_t *data, size_t n) {
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

inline double ClockSeconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The best of several runs. Processor time leaves out the waits for a
// processor on a busy machine; wall time is printed beside it.
struct BestTime {
  double wall = 1e30, cpu = 1e30;
};

struct Stopwatch {
  double wall, cpu;
};

inline Stopwatch StartWatch() {
  return Stopwatch{ClockSeconds(CLOCK_MONOTONIC), ClockSeconds(CLOCK_PROCESS_CPUTIME_ID)};
}

inline void KeepBest(const Stopwatch &start, BestTime *best) {
  double wall = ClockSeconds(CLOCK_MONOTONIC) - start.wall;
  double cpu = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - start.cpu;
  if (wall < best->wall) best->wall = wall;
  if (cpu < best->cpu) best->cpu = cpu;
}

// "<label>_seconds W" and "<label>_cpu C".
inline void PrintBest(const char *label, const BestTime &best) {
  printf("%s_seconds %.6f\n%s_cpu %.6f\n", label, best.wall, label, best.cpu);
}

inline void PrintDigestLine(const char *label, const uint8_t *data, size_t n) {
  uint8_t d[kDigestSize];
  Digest160(data, n, d);
  printf("%s ", label);
  for (size_t i = 0; i < kDigestSize; i++) printf("%02x", d[i]);
  printf("\n");
}
