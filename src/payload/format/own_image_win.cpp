/*
 * Reads the running executable's path from the main module and converts it to a new UTF-8 string.
 */
#include "payload/format/own_image_win.h"

#include "common/file_ops.h"
#include "payload/format/image_view.h"

bool GetOwnImagePathW(WCHAR (&path)[MAX_PATH]) {
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A result equal to MAX_PATH means the name was cut short.
  return n != 0 && n < MAX_PATH;
}

char *GetOwnImagePath() {
  WCHAR path[MAX_PATH];
  return GetOwnImagePathW(path) ? WideToUtf8Dup(path) : nullptr;
}
