// probe.exe: small questions to the system under test, one per subcommand,
// for the harness's own tests and for end-to-end tests that need to know
// what a program started in the prefix would see.
//
//   probe.exe elevation          "type=T elevated=E" of our own token
//   probe.exe version            "major.minor.build platform=P" (GetVersionExW)
//   probe.exe cmdline [ANY...]   our command line exactly as the system has it
//   probe.exe exit N             ends with exit code N (32 bits)
//   probe.exe sleep MS           sleeps, then ends with 0
//   probe.exe msgbox TYPE TEXT [CAPTION]
//                                shows a message box (\n in TEXT is a line
//                                feed) and ends with the id of the button
//   probe.exe folder CSIDL       SHGetFolderPathW(CSIDL | CSIDL_FLAG_CREATE)
//   probe.exe write FILE TEXT    replaces FILE's contents with TEXT
//   probe.exe shellexec VERB FILE [PARAMS]
//                                ShellExecuteExW, as the installer hands over
//   probe.exe mutex NAME         creates the named mutex, writes "held" (or
//                                "existed" when it was there already) and
//                                keeps it until killed
//
// Exit code 0x7FFF0001 for usage errors, 0x7FFF0002 for a failed call.
#include <windows.h>
#include <shlobj.h>
#include <stdio.h>
#include <wchar.h>

#include "tool_io.h"

namespace {

const int kExitUsage = 0x7FFF0001;
const int kExitFailed = 0x7FFF0002;

int Elevation() {
  HANDLE token = NULL;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    ErrLastError(L"OpenProcessToken");
    return kExitFailed;
  }
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  BOOL ok = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size) &&
            GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  if (!ok) {
    ErrLastError(L"GetTokenInformation");
    return kExitFailed;
  }
  wchar_t line[64];
  _snwprintf(line, 63, L"type=%d elevated=%lu\n", static_cast<int>(type),
             static_cast<unsigned long>(elevation.TokenIsElevated));
  line[63] = 0;
  Out(line);
  return 0;
}

int Version() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(&info)) {
    ErrLastError(L"GetVersionExW");
    return kExitFailed;
  }
  wchar_t line[80];
  _snwprintf(line, 79, L"%lu.%lu.%lu platform=%lu\n", info.dwMajorVersion, info.dwMinorVersion,
             info.dwBuildNumber, info.dwPlatformId);
  line[79] = 0;
  Out(line);
  return 0;
}

// Turns the two characters \n into a line feed, in place.
void UnescapeLineFeeds(wchar_t *s) {
  wchar_t *out = s;
  for (const wchar_t *p = s; *p; ++p) {
    if (p[0] == L'\\' && p[1] == L'n') {
      *out++ = L'\n';
      ++p;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

int Write(const wchar_t *path, const wchar_t *text) {
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) {
    ErrLastError(L"CreateFileW");
    return kExitFailed;
  }
  char utf8[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  DWORD written = 0;
  BOOL ok = n > 0 && WriteFile(f, utf8, n - 1, &written, NULL);
  CloseHandle(f);
  return ok ? 0 : kExitFailed;
}

int ShellExec(const wchar_t *verb, const wchar_t *file, const wchar_t *params) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = params;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    ErrLastError(L"ShellExecuteExW");
    return kExitFailed;
  }
  if (info.hProcess) CloseHandle(info.hProcess);
  return 0;
}

int HoldMutex(const wchar_t *name) {
  HANDLE mutex = CreateMutexW(NULL, FALSE, name);
  if (!mutex) {
    ErrLastError(L"CreateMutexW");
    return kExitFailed;
  }
  Out(GetLastError() == ERROR_ALREADY_EXISTS ? L"existed\n" : L"held\n");
  for (;;) Sleep(INFINITE);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  const wchar_t *cmd = argc > 1 ? argv[1] : L"";
  unsigned long long n = 0;
  if (wcscmp(cmd, L"elevation") == 0 && argc == 2) return Elevation();
  if (wcscmp(cmd, L"version") == 0 && argc == 2) return Version();
  if (wcscmp(cmd, L"cmdline") == 0) {
    OutEscaped(GetCommandLineW());
    Out(L"\n");
    return 0;
  }
  if (wcscmp(cmd, L"exit") == 0 && argc == 3 && ParseNumber(argv[2], &n)) {
    return static_cast<int>(static_cast<unsigned>(n));
  }
  if (wcscmp(cmd, L"sleep") == 0 && argc == 3 && ParseNumber(argv[2], &n)) {
    Sleep(static_cast<DWORD>(n));
    return 0;
  }
  if (wcscmp(cmd, L"msgbox") == 0 && (argc == 4 || argc == 5) && ParseNumber(argv[2], &n)) {
    UnescapeLineFeeds(argv[3]);
    return MessageBoxW(NULL, argv[3], argc == 5 ? argv[4] : L"probe", static_cast<UINT>(n));
  }
  if (wcscmp(cmd, L"folder") == 0 && argc == 3 && ParseNumber(argv[2], &n)) {
    wchar_t path[MAX_PATH];
    HRESULT hr = SHGetFolderPathW(NULL, static_cast<int>(n) | CSIDL_FLAG_CREATE, NULL, 0, path);
    if (FAILED(hr)) return kExitFailed;
    Out(path);
    Out(L"\n");
    return 0;
  }
  if (wcscmp(cmd, L"write") == 0 && argc == 4) return Write(argv[2], argv[3]);
  if (wcscmp(cmd, L"shellexec") == 0 && (argc == 4 || argc == 5)) {
    return ShellExec(argv[2], argv[3], argc == 5 ? argv[4] : NULL);
  }
  if (wcscmp(cmd, L"mutex") == 0 && argc == 3) return HoldMutex(argv[2]);
  Err(L"usage: probe.exe elevation|version|cmdline|exit N|sleep MS|msgbox TYPE TEXT [CAPTION]|"
      L"folder CSIDL|write FILE TEXT|shellexec VERB FILE [PARAMS]|mutex NAME\n");
  return kExitUsage;
}
