#include "common/system_library_win.h"

// Both are looked up at run time: the headers of the XP target declare
// neither, and only later systems have the first.
void RestrictDllSearchPath() {
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFunction)(DWORD);
  typedef BOOL(WINAPI * SetDllDirectoryFunction)(LPCWSTR);
  const DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  SetDefaultDllDirectoriesFunction setDefault = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault && setDefault(kSearchSystem32)) return;
  SetDllDirectoryFunction setDirectory = reinterpret_cast<SetDllDirectoryFunction>(
      reinterpret_cast<void *>(GetProcAddress(kernel, "SetDllDirectoryW")));
  if (setDirectory) setDirectory(L"");
}

HMODULE LoadSystemLibrary(const wchar_t *name) {
  wchar_t path[MAX_PATH];
  UINT dirLen = GetSystemDirectoryW(path, MAX_PATH);
  if (dirLen == 0 || dirLen >= MAX_PATH) return nullptr;
  UINT nameLen = static_cast<UINT>(lstrlenW(name));  // a length: never negative
  if (dirLen + 1 + nameLen >= MAX_PATH) return nullptr;
  path[dirLen] = L'\\';
  lstrcpyW(path + dirLen + 1, name);
  // The altered search path makes the DLL's own dependencies resolve from
  // the system directory as well.
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
