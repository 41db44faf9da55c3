// The installed-version rule and the portable link name on arbitrary texts:
// the installed client's ProductVersion and the install directory come from
// outside. The input is split at its first zero byte into two texts.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/text.h"
#include "install/shortcuts.h"
#include "install/version_compare.h"

static int Sign(int v) { return (v > 0) - (v < 0); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *a = static_cast<char *>(malloc(size + 2));
  memcpy(a, data, size);
  a[size] = 0;
  a[size + 1] = 0;
  const char *b = a + strlen(a) + 1;  // the text after the first zero, or ""
  // Swapping the texts turns the sign.
  if (CompareNatural(a, a) != 0 || CompareNatural(b, b) != 0) abort();
  if (Sign(CompareNatural(a, b)) != -Sign(CompareNatural(b, a))) abort();
  if (!VersionNotNewerThan(a, a) || !VersionNotNewerThan(b, b)) abort();
  char *name = PortableLinkName(a);
  if (!name || strlen(name) > 53) abort();
  // A valid directory name gives a valid link name: no character is split.
  if (Utf16UnitsNeeded(a) >= 0 && Utf16UnitsNeeded(name) < 0) abort();
  free(name);
  free(a);
  return 0;
}
