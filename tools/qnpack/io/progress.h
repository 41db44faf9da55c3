// Progress lines on stderr: on a terminal one line per stage, redrawn in
// place; into a file or pipe (--progress) plain lines, one per tenth of a
// stage, that a CI log keeps readable.
#pragma once
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

// Several progress lines at once, one per job of a release, redrawn together
// in place on the terminal.
struct ProgressBoard {
  std::mutex lock;
  std::vector<std::string> lines;
  size_t drawn = 0;  // lines on the screen so far
  bool plain = false;  // not a terminal: each change as a line of its own
};

struct ProgressLine {
  bool enabled;
  const char *stage;
  int lastPercent;
  ProgressBoard *board = nullptr;  // null: a line of its own
  size_t row = 0;                  // the line on the board
  std::string label = std::string();  // shown before the stage on a board
  bool plain = false;                 // not a terminal (on a board: the board's)
};

// Shows text as the board's line row and redraws the board.
void BoardSet(ProgressBoard *board, size_t row, const std::string &text);

void ProgressStart(ProgressLine *p, const char *stage);
// Fits the report callbacks of the encoder and the diff generator.
void ProgressReport(void *context, uint64_t done, uint64_t total);
void ProgressEnd(ProgressLine *p);
