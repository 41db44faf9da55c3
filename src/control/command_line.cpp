/*
 * Turns the system's UTF-16 command line into one UTF-8 buffer, splits it into argument slots in
 * place and matches option words.
 */
#include "control/command_line.h"

void LoadCommandLine(const WChar *line, char *buffer) {
  buffer[0] = 0;
  if (line && Utf16ToUtf8(line, buffer, kCommandLineBytes) < 0) buffer[0] = 0;
}

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int SplitCommandLine(char *p, char **slots, int slotCount) {
  int count = 0;
  while (count < slotCount) {
    while (IsBlank(*p)) p++;
    if (!*p) break;
    if (*p == '"') {
      slots[count++] = ++p;
      while (*p && *p != '"') p++;
    } else {
      slots[count++] = p;
      while (*p && !IsBlank(*p)) p++;
    }
    // Stops before writing, so an argument reaching the end keeps the buffer's terminator; e.g.
    // /uid "x y" gives /uid and x y, the closing quote becoming the zero.
    if (!*p) break;
    *p++ = 0;  // resume right after the terminator, blank or not
  }
  return count;
}

// Upper case of the classic "C" classification, whatever the process locale.
static char UpperC(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool MatchOption(const char *arg, const char *keyword) {
  if (*arg != '/' && *arg != '-') return false;
  arg++;
  if (*arg == '-') arg++;
  for (;; arg++, keyword++) {
    if (UpperC(*arg) != UpperC(*keyword)) return false;
    if (!*arg) return true;
  }
}
