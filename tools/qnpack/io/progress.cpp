/*
 * Writes stage progress to stderr in one of three ways: as a row of a shared board, as one line
 * rewritten in place after a carriage return, or as plain lines. ProgressStart sets the stage and
 * resets lastPercent, ProgressReport prints only when the percent changes, and ProgressEnd ends
 * the line with a newline.
 */
#include "io/progress.h"

#include <stdio.h>

namespace {

// The padding that overwrites a longer line on a terminal.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A line on a board follows the board's flag, so all rows of one board draw the same way.
bool Plain(const ProgressLine *p) { return p->board ? p->board->plain : p->plain; }

void Show(ProgressLine *p, const std::string &text, bool last) {
  if (p->board) {
    BoardSet(p->board, p->row, p->label + ": " + text);
    return;
  }
  // Plain output drops the padding and ends each line; terminal output returns to column 0 and
  // leaves the line open until last.
  if (Plain(p)) fprintf(stderr, "qnpack: %s\n", Trimmed(text).c_str());
  else fprintf(stderr, "\rqnpack: %s%s", text.c_str(), last ? "\n" : "");
  fflush(stderr);
}

}  // namespace

void BoardSet(ProgressBoard *board, size_t row, const std::string &text) {
  std::lock_guard<std::mutex> held(board->lock);
  // Rows may be set in any order; rows skipped in between stay empty strings.
  if (row >= board->lines.size()) board->lines.resize(row + 1);
  board->lines[row] = text;
  if (board->plain) {
    fprintf(stderr, "qnpack: %s\n", Trimmed(text).c_str());
    fflush(stderr);
    return;
  }
  // Back to the board's first line, then every line anew.
  if (board->drawn > 0) fprintf(stderr, "\x1b[%uA", static_cast<unsigned>(board->drawn));
  for (const std::string &line : board->lines) fprintf(stderr, "\r\x1b[Kqnpack: %s\n", line.c_str());
  board->drawn = board->lines.size();
  fflush(stderr);
}

void ProgressStart(ProgressLine *p, const char *stage) {
  p->stage = stage;
  p->lastPercent = -1;
  if (p->enabled) Show(p, std::string(stage) + "...      ", false);
}

void ProgressReport(void *context, uint64_t done, uint64_t total) {
  ProgressLine *p = static_cast<ProgressLine *>(context);
  if (!p->enabled || total == 0) return;
  // Rounds down: 999 of 1000 shows 99.
  int percent = static_cast<int>(done * 100 / total);
  if (percent == p->lastPercent) return;
  // Plain output prints only a new tenth: from 23, a report of 27 is skipped and 31 prints. The
  // lastPercent check matters because -1 / 10 is 0, so 5 right after a start would otherwise be
  // skipped.
  if (Plain(p) && percent / 10 == p->lastPercent / 10 && p->lastPercent >= 0) return;
  p->lastPercent = percent;
  char text[16];
  // The width of 3 and the trailing spaces overwrite what is left of a longer earlier text.
  snprintf(text, sizeof text, " %3d%%   ", percent);
  Show(p, p->stage + std::string(text), false);
}

void ProgressEnd(ProgressLine *p) {
  if (p->enabled) Show(p, std::string(p->stage) + " done      ", true);
}
