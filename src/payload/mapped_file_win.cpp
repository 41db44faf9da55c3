// Installed files mapped whole for reading, for the rebuild of a delta's old
// archive. (To be served by ImageView once the image reader has it.)
#include <windows.h>

#include "payload/file_ops.h"
#include "payload/system_ops.h"

bool MapWholeFile(const char *path, MappedFile *out) {
  WCHAR wide[kPathUnits];
  if (Utf8ToUtf16(path, wide, kPathUnits) < 0) return false;
  HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  if (high != 0 || size >= 0x80000000u) {
    CloseHandle(file);
    return false;
  }
  out->data = reinterpret_cast<const uint8_t *>("");
  out->size = size;
  out->handle = nullptr;
  if (size == 0) {  // an empty file cannot be mapped
    CloseHandle(file);
    return true;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  if (!mapping) return false;
  void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);  // the view keeps the mapping alive
  if (!view) return false;
  out->data = static_cast<const uint8_t *>(view);
  out->handle = view;
  return true;
}

void UnmapWholeFile(MappedFile *file) {
  if (file->handle) UnmapViewOfFile(file->handle);
  file->handle = nullptr;
}
