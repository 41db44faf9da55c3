/*
 * Defines the two window class names that client control looks for, and builds the client's
 * command lines by joining the executable name with the forwarded argument pieces.
 */
#include "common/text.h"
#include "install/client_control.h"
#include "report/number_text.h"

const char kClientWindowClass[] = "QuarnelBetaMainWindow";
const char kListenerWindowClass[] = "QuarnelHttpsListener";

char *ClientCommandLine(const char *head, const char *words, const char *tail) {
  return ConcatStrings(4, "QuarnelBeta.exe", head, words, tail);
}

char *ClientUpdateErrorCommandLine(const char *head, int resultCode, const char *tail) {
  char code[kNumberTextSize];
  FormatInt32Text(code, resultCode);
  return ConcatStrings(5, "QuarnelBeta.exe", head, " /UPDATE_ERR ", code, tail);
}
