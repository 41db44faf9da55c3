// BlockAlloc: the storage of big buffers (GrowBuffer, the decoded archive).
// Each platform has its own (block_alloc_host.cpp, block_alloc_win.cpp).
#pragma once
#include <stdint.h>

// Big blocks: the heap below 5 MiB, a delete-on-close temporary-file mapping
// from there on (Windows); one tag byte sits before the returned data.
const uint32_t kBlockHeapLimit = 5u * 1024 * 1024;
void *BlockAllocate(uint32_t n);
void BlockFree(void *data);
