// Stand-in for a downloaded full installer, for the web-install tests only.
// It appends one line to the file named by QN_STAND_IN_LOG (the environment
// reaches it through the web installer, which passes its own on):
//   <own path>\t<command line>\t<interactive mutex: free|held>
// and ends with the exit code in QN_STAND_IN_EXIT (default 0), after
// QN_STAND_IN_SLEEP milliseconds (default 0).
#include <windows.h>

static DWORD NumberFromEnvironment(const wchar_t *name) {
  wchar_t text[16];
  DWORD n = GetEnvironmentVariableW(name, text, 16);
  if (n == 0 || n >= 16) return 0;
  DWORD value = 0;
  for (const wchar_t *p = text; *p >= L'0' && *p <= L'9'; ++p) value = value * 10 + static_cast<DWORD>(*p - L'0');
  return value;
}

static void AppendUtf8(HANDLE file, const wchar_t *text) {
  char buffer[8192];
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  DWORD written;
  if (bytes > 1) WriteFile(file, buffer, static_cast<DWORD>(bytes - 1), &written, nullptr);
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"QuarnelBeta Update Started Interactive Mutex");
  bool held = mutex && GetLastError() == ERROR_ALREADY_EXISTS;
  wchar_t log[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"QN_STAND_IN_LOG", log, MAX_PATH);
  if (n != 0 && n < MAX_PATH) {
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      wchar_t self[MAX_PATH];
      DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
      self[length < MAX_PATH ? length : 0] = 0;
      AppendUtf8(file, self);
      AppendUtf8(file, L"\t");
      AppendUtf8(file, GetCommandLineW());
      AppendUtf8(file, held ? L"\theld\n" : L"\tfree\n");
      CloseHandle(file);
    }
  }
  Sleep(NumberFromEnvironment(L"QN_STAND_IN_SLEEP"));
  return static_cast<int>(NumberFromEnvironment(L"QN_STAND_IN_EXIT"));
}
