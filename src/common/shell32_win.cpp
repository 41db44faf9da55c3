#include "common/shell32_win.h"

#include "common/system_library_win.h"

namespace {

typedef HRESULT(WINAPI *GetFolderPathFn)(HWND, int, HANDLE, DWORD, LPWSTR);
typedef BOOL(WINAPI *ExecuteExFn)(SHELLEXECUTEINFOW *);
typedef HINSTANCE(WINAPI *ExecuteFn)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
typedef void(WINAPI *ChangeNotifyFn)(LONG, UINT, LPCVOID, LPCVOID);

// The address of a SHELL32 function, SHELL32 loaded on first use (after the
// DLL search path is restricted); null when either fails.
template <typename Fn>
Fn Find(const char *name) {
  static HMODULE shell32 = nullptr;
  if (!shell32) shell32 = LoadSystemLibrary(L"shell32.dll");
  if (!shell32) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(shell32, name)));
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
