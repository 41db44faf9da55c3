// The web installer's address list on arbitrary decoded bytes: a found
// address is a zero-terminated string inside the input.
#include <stdint.h>
#include <stdlib.h>

#include "web/address_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const char *address = nullptr;
  if (ParseAddressList(data, static_cast<uint32_t>(size), &address) != 0) return 0;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(address);
  if (p < data || p >= data + size) abort();
  while (*p) {
    if (++p >= data + size) abort();
  }
  return 0;
}
