// Bounded building of message texts, for the status line and the error
// dialog: nothing is written past the buffer, a cut never splits a UTF-8
// character (a split one would make the whole text fail to convert), and
// nothing is appended after a cut, so a text never has a gap.
#pragma once
#include <stddef.h>

struct BoundedText {
  char *text;     // cap bytes, always zero-terminated
  size_t cap;     // at least 1
  size_t length;
  bool cut;       // something did not fit; later appends are dropped
};

BoundedText StartBoundedText(char *buffer, size_t cap);

void AppendText(BoundedText *out, const char *text);

// Appends format with its one "%d" replaced by value in signed decimal and
// "%%" by "%", as the system's wsprintf does with the message formats.
void AppendFormattedNumber(BoundedText *out, const char *format, int value);
