/*
 * Builds texts in fixed buffers: StartBoundedText must come first, each append then copies what
 * fits while keeping one byte for the terminator, and the first cut marks the text so that every
 * later append is dropped. AppendFormattedNumber copies the format up to each percent sign and
 * puts the number in for "%d".
 */
#include "ui/status_text_format.h"

#include <string.h>

#include "report/number_text.h"

BoundedText StartBoundedText(char *buffer, size_t cap) {
  buffer[0] = '\0';
  BoundedText t = {buffer, cap, 0, false};
  return t;
}

static void AppendBytes(BoundedText *out, const char *text, size_t n) {
  if (out->cut) return;
  size_t room = out->cap - 1 - out->length;
  if (n > room) {
    n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    out->cut = true;
  }
  memcpy(out->text + out->length, text, n);
  out->length += n;
  out->text[out->length] = '\0';
}

void AppendText(BoundedText *out, const char *text) { AppendBytes(out, text, strlen(text)); }

void AppendFormattedNumber(BoundedText *out, const char *format, int value) {
  char number[kNumberTextSize];
  FormatInt32Text(number, value);

  const char *p = format;
  for (;;) {
    const char *percent = strchr(p, '%');
    if (!percent) {
      AppendText(out, p);
      return;
    }
    AppendBytes(out, p, static_cast<size_t>(percent - p));
    if (percent[1] == 'd') {
      AppendText(out, number);
      p = percent + 2;
    } else if (percent[1] == '%') {
      AppendBytes(out, "%", 1);
      p = percent + 2;
    } else {
      AppendBytes(out, "%", 1);
      p = percent + 1;
    }
  }
}
