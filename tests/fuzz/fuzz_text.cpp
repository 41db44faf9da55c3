// UTF-8 <-> UTF-16 conversions on arbitrary bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *s = static_cast<char *>(malloc(size + 1));
  memcpy(s, data, size);
  s[size] = 0;
  WChar wide[64];
  char back[256];
  // Only text that the conversion accepts into 64 wide units is checked; it must convert back
  // within 256 bytes to exactly the same bytes.
  if (Utf8ToUtf16(s, wide, 64) >= 0) {
    if (Utf16ToUtf8(wide, back, sizeof back) < 0 || strcmp(back, s) != 0) abort();
  }
  free(s);
  return 0;
}
