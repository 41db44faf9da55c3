/*
 * Wraps the shell start and the version and token queries behind an elevated restart of the
 * installer's own image. StartOwnImageElevated finds the image path and passes it to ShellStart
 * with the runas verb; StartElevatedCopyOfSelf feeds it the system's whole command line.
 */
#include "control/elevation_win.h"

#include <shellapi.h>

#include "common/shell32_win.h"
#include "payload/format/own_image_win.h"

bool ShellStart(HWND owner, const wchar_t *verb, const wchar_t *file, const wchar_t *parameters,
                const wchar_t *directory, HANDLE *process) {
  SHELLEXECUTEINFOW info;
  ZeroMemory(&info, sizeof info);
  info.cbSize = sizeof info;
  // The process handle is asked for only when the caller wants it, so no handle is left open
  // otherwise.
  info.fMask = process ? SEE_MASK_NOCLOSEPROCESS : 0;
  info.hwnd = owner;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteInfo(&info)) return false;
  if (process) *process = info.hProcess;
  return true;
}

bool IsVistaOrLaterNt() {
  OSVERSIONINFOW version;
  ZeroMemory(&version, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return false;
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 6;
}

bool IsNotElevated() {
  HANDLE token;
  // A token that cannot be opened returns false, which callers read as elevated.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  // The elevation class is unknown before Vista: the query fails there.
  DWORD elevation = 0;
  DWORD size = 0;
  BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation == 0;
}

bool StartOwnImageElevated(const wchar_t *parameters, HANDLE *process) {
  wchar_t image[MAX_PATH];
  if (!GetOwnImagePathW(image)) return false;
  return ShellStart(nullptr, L"runas", image, parameters, nullptr, process);
}

bool StartElevatedCopyOfSelf() {
  HANDLE process = nullptr;
  // The handle is left open: the run ends at once and the process with it.
  return StartOwnImageElevated(GetCommandLineW(), &process);
}
