// Archive entry names are joined to the target directory as they stand, so a
// name that could reach outside it, or open a device, is refused up front.
#include "payload/archive_format.h"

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
static bool IsDeviceName(const uint8_t *s, uint32_t n) {
  uint32_t stem = 0;
  while (stem < n && s[stem] != '.') stem++;
  while (stem > 0 && s[stem - 1] == ' ') stem--;
  if (SameText(s, stem, "CON") || SameText(s, stem, "PRN") || SameText(s, stem, "AUX") ||
      SameText(s, stem, "NUL"))
    return true;
  if (stem == 4 && s[3] >= '1' && s[3] <= '9') return SameText(s, 3, "COM") || SameText(s, 3, "LPT");
  return false;
}

// Windows strips trailing dots and spaces from a component, so one made of
// only those ("", ".", "..", ". .") names the directory itself or its parent.
static bool IsOnlyDotsAndSpaces(const uint8_t *s, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    if (s[i] != '.' && s[i] != ' ') return false;
  return true;
}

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
    if (IsOnlyDotsAndSpaces(part, n) || IsDeviceName(part, n)) return false;
    if (end == length) return true;
    start = end + 1;
  }
}
