// Archive entry names are joined to the target directory as they stand, so a
// name that could reach outside it, or open a device, is refused up front.
#include "payload/txn/safe_name.h"

static bool IsSeparator(uint8_t c) { return c == '/' || c == '\\'; }

static uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

static bool SameText(const uint8_t *s, uint32_t n, const char *word) {
  uint32_t i = 0;
  for (; i < n && word[i]; i++)
    if (Upper(s[i]) != static_cast<uint8_t>(word[i])) return false;
  return i == n && !word[i];
}

// Windows opens a device for its name with any extension, and it drops
// trailing spaces before looking: "con", "Con.txt" and "NUL .log" all count.
// "CONIN$" and "CONOUT$" open the console's input and output; they are
// refused by the same rule, extension and spaces included, to be safe.
static bool IsDeviceName(const uint8_t *s, uint32_t n) {
  uint32_t stem = 0;
  while (stem < n && s[stem] != '.') stem++;
  while (stem > 0 && s[stem - 1] == ' ') stem--;
  static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *device : kDevices)
    if (SameText(s, stem, device)) return true;
  if (stem < 4 || !(SameText(s, 3, "COM") || SameText(s, 3, "LPT"))) return false;
  if (stem == 4) return s[3] >= '1' && s[3] <= '9';
  // The superscript digits one to three (U+00B9, U+00B2, U+00B3) count too.
  return stem == 5 && s[3] == 0xC2 && (s[4] == 0xB9 || s[4] == 0xB2 || s[4] == 0xB3);
}

// Windows strips trailing dots and spaces from a component: one made of only
// those ("", ".", "..", ". .") names the directory itself or its parent, and
// "a." or "a " is another name of "a", so two entries could write one file
// and the sweep would take the file for stale. Such a component is refused.
static bool EndsInDotOrSpace(const uint8_t *s, uint32_t n) { return n == 0 || s[n - 1] == '.' || s[n - 1] == ' '; }

bool IsSafeRelativeName(const uint8_t *name, uint32_t length) {
  if (length == 0) return false;
  // A leading separator makes the name rooted or UNC; ":" makes it drive
  // qualified or names an alternate data stream.
  if (IsSeparator(name[0])) return false;
  for (uint32_t i = 0; i < length; i++)
    if (name[i] == ':') return false;
  uint32_t start = 0;
  for (;;) {
    uint32_t end = start;
    while (end < length && !IsSeparator(name[end])) end++;
    const uint8_t *part = name + start;
    uint32_t n = end - start;
    if (EndsInDotOrSpace(part, n) || IsDeviceName(part, n)) return false;
    if (end == length) return true;
    start = end + 1;
  }
}
