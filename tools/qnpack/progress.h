// Progress lines on stderr, shown only when stderr is a terminal and
// --quiet was not given: one line per stage, redrawn in place.
#pragma once
#include <stdint.h>

struct ProgressLine {
  bool enabled;
  const char *stage;
  int lastPercent;
};

void ProgressStart(ProgressLine *p, const char *stage);
// Fits the report callbacks of the encoder and the diff generator.
void ProgressReport(void *context, uint64_t done, uint64_t total);
void ProgressEnd(ProgressLine *p);
