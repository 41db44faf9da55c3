/*
 * Draws one stderr line per stage. ProgressStart prints the stage name, ProgressReport redraws the
 * line with a percentage only when the whole percent changes, and ProgressEnd ends the line with a
 * newline. Carriage returns redraw the line in place, and nothing is printed when the line is
 * disabled.
 */
#include "progress.h"

#include <stdio.h>

void ProgressStart(ProgressLine *p, const char *stage) {
  p->stage = stage;
  p->lastPercent = -1;
  if (p->enabled) {
    fprintf(stderr, "\rqnpack: %s...      ", stage);
    fflush(stderr);
  }
}

void ProgressReport(void *context, uint64_t done, uint64_t total) {
  ProgressLine *p = static_cast<ProgressLine *>(context);
  if (!p->enabled || total == 0) return;
  int percent = static_cast<int>(done * 100 / total);
  if (percent == p->lastPercent) return;
  p->lastPercent = percent;
  fprintf(stderr, "\rqnpack: %s %3d%%   ", p->stage, percent);
  fflush(stderr);
}

void ProgressEnd(ProgressLine *p) {
  if (p->enabled) {
    fprintf(stderr, "\rqnpack: %s done      \n", p->stage);
    fflush(stderr);
  }
}
