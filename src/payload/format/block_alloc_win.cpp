// BlockAlloc on Windows: small blocks from the heap, big ones (the decoded
// archive, about 100 MB) from a delete-on-close temporary file mapped into
// memory, so a 32-bit process can hold them when the heap cannot.
#include <objbase.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "payload/format/block_alloc.h"

struct TempFileBlock {
  HANDLE file;
  HANDLE mapping;
  void *view;
};

// In front of a temporary-file block's data: the owning record, then the tag.
const uint32_t kTempFilePrefix = sizeof(TempFileBlock *) + 1;

static void PutHex32(WCHAR *out, uint32_t v) {
  static const WCHAR digits[] = L"0123456789ABCDEF";
  for (int i = 0; i < 8; i++) out[i] = digits[(v >> (28 - 4 * i)) & 15];
}

// "<temp>quar-%.8X%.8X%.8X%.8X.tmp" from a new GUID read as four 32-bit words.
static bool MakeTempFileName(WCHAR *path, DWORD units) {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) {
    CoInitialize(nullptr);
    if (FAILED(CoCreateGuid(&guid))) return false;
  }
  const DWORD kTempUnits = 215;
  DWORD n = GetTempPathW(kTempUnits, path);
  if (n == 0 || n >= kTempUnits || units < kTempUnits + 42) return false;
  uint32_t words[4];
  memcpy(words, &guid, sizeof words);
  WCHAR *p = path + n;
  static const WCHAR prefix[] = L"quar-";
  memcpy(p, prefix, 5 * sizeof(WCHAR));
  p += 5;
  for (int i = 0; i < 4; i++, p += 8) PutHex32(p, words[i]);
  static const WCHAR suffix[] = L".tmp";
  memcpy(p, suffix, sizeof suffix);
  return true;
}

static void ReleaseTempFile(TempFileBlock *b) {
  if (b->view) UnmapViewOfFile(b->view);
  if (b->mapping) CloseHandle(b->mapping);
  if (b->file != INVALID_HANDLE_VALUE) CloseHandle(b->file);  // deletes it
  free(b);
}

static void *TempFileAllocate(uint32_t n) {
  WCHAR path[260];
  if (!MakeTempFileName(path, 260)) return nullptr;
  TempFileBlock *b = static_cast<TempFileBlock *>(malloc(sizeof(TempFileBlock)));
  if (!b) return nullptr;
  // Made new: whatever stands at the name (nothing should: it is a new GUID)
  // is neither opened nor truncated.
  b->file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_NORMAL, nullptr);
  b->mapping = nullptr;
  b->view = nullptr;
  if (b->file == INVALID_HANDLE_VALUE) {
    ReleaseTempFile(b);
    return nullptr;
  }
  const uint32_t total = n + kTempFilePrefix;
  LONG high = 0;  // with a high part the low one counts unsigned
  if (SetFilePointer(b->file, static_cast<LONG>(total), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    ReleaseTempFile(b);
    return nullptr;
  }
  if (!SetEndOfFile(b->file)) {
    ReleaseTempFile(b);
    return nullptr;
  }
  b->mapping = CreateFileMappingW(b->file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (b->mapping) b->view = MapViewOfFile(b->mapping, FILE_MAP_WRITE, 0, 0, total);
  if (!b->view) {
    ReleaseTempFile(b);
    return nullptr;
  }
  uint8_t *base = static_cast<uint8_t *>(b->view);
  memcpy(base, &b, sizeof b);
  base[kTempFilePrefix - 1] = 1;
  return base + kTempFilePrefix;
}

void *BlockAllocate(uint32_t n) {
  // Below the limit, n + 5 bytes for the temporary file cannot wrap around.
  if (n > kMaxBlockSize) return nullptr;
  if (n + 1 < kBlockHeapLimit) {
    uint8_t *p = static_cast<uint8_t *>(malloc(n + 1));
    if (p) {
      p[0] = 0;
      return p + 1;
    }
  }
  return TempFileAllocate(n);
}

void BlockFree(void *data) {
  if (!data) return;
  uint8_t *p = static_cast<uint8_t *>(data);
  if (p[-1] == 0) {
    free(p - 1);
    return;
  }
  TempFileBlock *b;
  memcpy(&b, p - kTempFilePrefix, sizeof b);
  ReleaseTempFile(b);
}
