#include "common/system_library_win.h"

HMODULE LoadSystemLibrary(const wchar_t *name) {
  wchar_t path[MAX_PATH];
  UINT dirLen = GetSystemDirectoryW(path, MAX_PATH);
  if (dirLen == 0 || dirLen >= MAX_PATH) return nullptr;
  size_t nameLen = lstrlenW(name);
  if (dirLen + 1 + nameLen >= MAX_PATH) return nullptr;
  path[dirLen] = L'\\';
  lstrcpyW(path + dirLen + 1, name);
  // The altered search path makes the DLL's own dependencies resolve from
  // the system directory as well.
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
