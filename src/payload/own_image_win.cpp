#include <windows.h>

#include "payload/file_ops.h"
#include "payload/image_view.h"

char *GetOwnImagePath() {
  WCHAR path[260];
  // A name that fills the buffer was cut short (and XP leaves it without a
  // terminator): that is no path to open.
  DWORD n = GetModuleFileNameW(nullptr, path, 260);
  if (n == 0 || n >= 260) return nullptr;
  return WideToUtf8Dup(path);
}
