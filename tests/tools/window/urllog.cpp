// urllog.exe: a stand-in for the web browser. Registered as the handler of
// http addresses in a test prefix, it appends the command line it was started
// with (UTF-8, one line) to urllog.log beside itself.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t path[MAX_PATH + 16];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  wchar_t *slash = path + n;
  while (slash > path && slash[-1] != L'\\') slash--;
  lstrcpyW(slash, L"urllog.log");
  HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                           nullptr);
  if (log == INVALID_HANDLE_VALUE) return 1;
  char line[8192];
  int bytes = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line - 1, nullptr, nullptr);
  if (bytes > 0) {
    line[bytes - 1] = '\n';
    DWORD written;
    WriteFile(log, line, static_cast<DWORD>(bytes), &written, nullptr);
  }
  CloseHandle(log);
  return 0;
}
