#include <string.h>

#include "common/text.h"
#include "install/shortcuts.h"

static const char kPortablePrefix[] = "QuarnelBeta Portable";
static const size_t kMaxComponentBytes = 26;

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char *PortableLinkName(const char *installDirectory) {
  const char *dir = installDirectory ? installDirectory : "";
  size_t end = strlen(dir);
  while (end > 0 && IsSeparator(dir[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsSeparator(dir[start - 1])) --start;
  // No separator before the component (a bare name or "E:" after stripping
  // "E:\") or nothing after it: the name without a component.
  if (start == 0 || start == end) return ConcatStrings(2, kPortablePrefix, ".lnk");
  char component[kMaxComponentBytes + 1];
  size_t n = end - start;
  if (n > kMaxComponentBytes) {
    n = kMaxComponentBytes;
    // Back to the start of a character cut in two: a split sequence would
    // not convert to UTF-16, and the link could not be saved at all.
    while (n > 0 && (static_cast<unsigned char>(dir[start + n]) & 0xC0) == 0x80) --n;
  }
  memcpy(component, dir + start, n);
  component[n] = 0;
  return ConcatStrings(4, kPortablePrefix, " - ", component, ".lnk");
}
