/*
 * Maps a whole file read-only through a Win32 file mapping. ImageViewOpen stores each handle in
 * the view as soon as it has it, so a failure at any later step is cleaned up by ImageViewClose
 * alone.
 */
#include <windows.h>

#include "common/text.h"
#include "payload/format/image_view.h"

void ImageViewInit(ImageView *v) {
  v->mapping = nullptr;
  v->view = nullptr;
  v->file = INVALID_HANDLE_VALUE;
  v->size = 0;
}

bool ImageViewOpen(ImageView *v, const char *path) {
  WCHAR wide[260];
  // The UTF-8 path must fit in 260 UTF-16 units; a negative result means it could not be
  // converted.
  if (Utf8ToUtf16(path, wide, 260) < 0) return false;
  HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  // A nonzero high word or a size of 2^31 or more is refused, so the size fits the field.
  if (high != 0 || size >= 0x80000000u) {
    CloseHandle(file);
    return false;
  }
  v->file = file;
  if (size == 0) return true;  // nothing to map
  v->mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (v->mapping) v->view = static_cast<const uint8_t *>(MapViewOfFile(v->mapping, FILE_MAP_READ, 0, 0, 0));
  if (!v->view) {
    ImageViewClose(v);
    return false;
  }
  // The size is stored only after the view exists, so a failed open leaves it at 0.
  v->size = size;
  return true;
}

void ImageViewClose(ImageView *v) {
  if (v->file != INVALID_HANDLE_VALUE) CloseHandle(v->file);
  if (v->view) UnmapViewOfFile(v->view);
  if (v->mapping) CloseHandle(v->mapping);
  ImageViewInit(v);
}
