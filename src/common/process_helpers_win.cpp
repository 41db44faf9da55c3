/*
 * Wraps Win32 wide-character calls for the shared helpers, converting UTF-8 input with WideText or
 * Utf8ToUtf16 first. Handles handed back through void pointers become the caller's.
 * WaitForProcessExit consumes and closes the process handle that StartProcess stores.
 */
#include <windows.h>
#include <stdlib.h>

#include "common/process_helpers.h"

bool StartProcess(const char *application, const char *commandLine, void **process) {
  // Cleared first, so every failure path leaves null behind.
  if (process) *process = nullptr;
  WideText app(application);
  // CreateProcessW may write into the command line, so it gets its own buffer.
  int units = Utf16UnitsNeeded(commandLine ? commandLine : "");
  // A negative count is treated as failure, and nothing is started.
  if (units < 0) return false;
  WChar *line = static_cast<WChar *>(malloc(static_cast<size_t>(units) * sizeof(WChar)));
  if (!line) return false;
  Utf8ToUtf16(commandLine ? commandLine : "", line, units);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  // No inherited handles, no creation flags, and null environment and directory, so the child
  // takes the installer's.
  BOOL created = CreateProcessW(app, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  free(line);
  if (!created) return false;
  // The thread handle is never used, so it is closed at once.
  CloseHandle(info.hThread);
  if (process) {
    *process = info.hProcess;
  } else {
    CloseHandle(info.hProcess);
  }
  return true;
}

uint32_t WaitForProcessExit(void *process) {
  WaitForSingleObject(process, INFINITE);
  // Preset to all ones, so a failed read returns 0xFFFFFFFF.
  DWORD code = 0xFFFFFFFFu;
  if (!GetExitCodeProcess(process, &code)) code = 0xFFFFFFFFu;
  CloseHandle(process);
  return code;
}

bool TryCreateNamedMutex(const WChar *name, void **handle) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  // ERROR_ALREADY_EXISTS must be read right after CreateMutexW, before another call changes the
  // last error. A null mutex falls through and gives true with a null handle.
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  if (handle) *handle = mutex;
  return true;
}

bool TryCreateNamedMutexUtf8(const char *name, void **handle) {
  return TryCreateNamedMutex(WideText(name), handle);
}

// handle is written without a check, so it must not be null here.
void HoldNamedMutex(const WChar *name, void **handle) { *handle = CreateMutexW(nullptr, FALSE, name); }

void HoldNamedMutexUtf8(const char *name, void **handle) { HoldNamedMutex(WideText(name), handle); }

int32_t GetElevationType(uint32_t *type) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return E_FAIL;
  DWORD size = 0;
  // TokenElevationType (18) is unknown before Vista; the query then fails.
  BOOL ok = GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(18), type, sizeof *type, &size);
  CloseHandle(token);
  return ok ? 0 : E_FAIL;
}

bool IsOsAtLeast(unsigned major, unsigned minor, unsigned servicePackMajor) {
  OSVERSIONINFOEXW wanted;
  ZeroMemory(&wanted, sizeof wanted);
  wanted.dwOSVersionInfoSize = sizeof wanted;
  wanted.dwMajorVersion = major;
  wanted.dwMinorVersion = minor;
  wanted.wServicePackMajor = static_cast<WORD>(servicePackMajor);
  // Service-pack minor 0 with greater-or-equal lets any minor pass. IsOsAtLeast(5, 1, 2) asks for
  // XP SP2.
  wanted.wServicePackMinor = 0;
  DWORDLONG conditions = 0;
  // Major, minor and service pack are compared in order, so 6.0 SP0 passes a 5.1 SP2 request.
  conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMINOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&wanted,
                            VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR,
                            conditions) != FALSE;
}

void GetOsVersionString(char *out) {
  OSVERSIONINFOW info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(&info)) {
    // A failed query leaves every field zero, giving "Windows 0 0 0 0".
    ZeroMemory(&info, sizeof info);
  }
  // Four ints of at most 11 characters each, three spaces, "Windows " and a terminator need at
  // most 56 bytes, within kOsVersionStringSize.
  wsprintfA(out, "Windows %d %d %d %d", static_cast<int>(info.dwMajorVersion), static_cast<int>(info.dwMinorVersion),
            static_cast<int>(info.dwBuildNumber), static_cast<int>(info.dwPlatformId));
}
