// The host's BlockAlloc: every block comes from the heap, tag 0 in front.
#include <stdlib.h>

#include "payload/format/block_alloc.h"

void *BlockAllocate(uint32_t n) {
  uint8_t *p = static_cast<uint8_t *>(malloc(static_cast<size_t>(n) + 1));
  if (!p) return nullptr;
  p[0] = 0;
  return p + 1;
}

void BlockFree(void *data) {
  if (data) free(static_cast<uint8_t *>(data) - 1);
}
