// BlockAlloc: the storage of big buffers (GrowBuffer, the decoded archive).
// Each platform has its own (block_alloc_host.cpp, block_alloc_win.cpp).
#pragma once
#include <stdint.h>

// Big blocks: the heap below 5 MiB, a delete-on-close temporary-file mapping
// from there on (Windows); one tag byte sits before the returned data.
const uint32_t kBlockHeapLimit = 5u * 1024 * 1024;
// The largest block: the 32-bit installer has 2 GiB of address space, so a
// bigger block can never be mapped in one piece. Larger requests are refused
// before anything is allocated (no temporary file of their size is made).
const uint32_t kMaxBlockSize = 0x7FFFFFFFu;
void *BlockAllocate(uint32_t n);
void BlockFree(void *data);
