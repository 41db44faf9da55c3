#include "common/text.h"
#include "control/client_control.h"

const char kClientWindowClass[] = "QuarnelBetaMainWindow";
const char kListenerWindowClass[] = "QuarnelHttpsListener";

char *ClientCommandLine(const char *head, const char *words, const char *tail) {
  return ConcatStrings(4, "QuarnelBeta.exe", head, words, tail);
}

// value in decimal with a leading "-" when negative, into out[12].
static void FormatDecimal(int value, char out[12]) {
  char digits[11];
  int n = 0;
  // Unsigned so that the most negative value has a magnitude too.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  char *p = out;
  if (value < 0) *p++ = '-';
  while (n) *p++ = digits[--n];
  *p = 0;
}

char *ClientUpdateErrorCommandLine(const char *head, int resultCode, const char *tail) {
  char code[12];
  FormatDecimal(resultCode, code);
  return ConcatStrings(5, "QuarnelBeta.exe", head, " /UPDATE_ERR ", code, tail);
}
