#include "common/shell32_win.h"

#include "common/system_library_win.h"

namespace {

typedef HRESULT(WINAPI *GetFolderPathFn)(HWND, int, HANDLE, DWORD, LPWSTR);
typedef BOOL(WINAPI *ExecuteExFn)(SHELLEXECUTEINFOW *);
typedef HINSTANCE(WINAPI *ExecuteFn)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
typedef void(WINAPI *ChangeNotifyFn)(LONG, UINT, LPCVOID, LPCVOID);

// SHELL32, loaded on first use (after the DLL search path is restricted)
// and kept for the process; null when it cannot be loaded.
HMODULE Shell32() {
  static HMODULE shell32 = nullptr;
  if (!shell32) shell32 = LoadSystemLibrary(L"shell32.dll");
  return shell32;
}

// The address of a SHELL32 function; null when it or SHELL32 is missing.
template <typename Fn>
Fn Find(const char *name) {
  HMODULE shell32 = Shell32();
  return shell32 ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(shell32, name))) : nullptr;
}

}  // namespace

HRESULT ShellGetFolderPath(int csidl, WCHAR path[MAX_PATH]) {
  GetFolderPathFn fn = Find<GetFolderPathFn>("SHGetFolderPathW");
  return fn ? fn(nullptr, csidl, nullptr, 0, path) : E_FAIL;
}

bool ShellExecuteInfo(SHELLEXECUTEINFOW *info) {
  ExecuteExFn fn = Find<ExecuteExFn>("ShellExecuteExW");
  return fn && fn(info);
}

void ShellOpen(const wchar_t *verb, const wchar_t *file, int show) {
  ExecuteFn fn = Find<ExecuteFn>("ShellExecuteW");
  if (fn) fn(nullptr, verb, file, nullptr, nullptr, show);
}

void ShellChangeNotify(LONG event, UINT flags, const void *item1, const void *item2) {
  ChangeNotifyFn fn = Find<ChangeNotifyFn>("SHChangeNotify");
  if (fn) fn(event, flags, item1, item2);
}
