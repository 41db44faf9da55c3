// holdfile.exe: holds files open without sharing, as another program that
// has them in use would, until told to let go or killed.
//
//   holdfile.exe [--create] [--release FILE] PATH...
//
// Opens every PATH for reading and writing with share mode 0 (--create: the
// file is made when missing), writes "held" on stdout once all are open, then
// waits until FILE exists (polled every 20 ms) or, without --release, for
// ever. Exit code 0 after the release, 0x7FFF0001 for usage errors,
// 0x7FFF0002 when a file could not be opened (its path and error on stderr).
#include <windows.h>
#include <wchar.h>

#include "tool_io.h"

int wmain(int argc, wchar_t **argv) {
  const int kExitUsage = 0x7FFF0001;
  const int kExitFailed = 0x7FFF0002;
  DWORD disposition = OPEN_EXISTING;
  const wchar_t *release = NULL;
  int first = 1;
  for (; first < argc && argv[first][0] == L'-'; first++) {
    if (wcscmp(argv[first], L"--create") == 0) {
      disposition = OPEN_ALWAYS;
    } else if (wcscmp(argv[first], L"--release") == 0 && first + 1 < argc) {
      release = argv[++first];
    } else {
      Err(L"usage: holdfile.exe [--create] [--release FILE] PATH...\n");
      return kExitUsage;
    }
  }
  if (first >= argc) {
    Err(L"usage: holdfile.exe [--create] [--release FILE] PATH...\n");
    return kExitUsage;
  }
  for (int i = first; i < argc; i++) {
    HANDLE file = CreateFileW(argv[i], GENERIC_READ | GENERIC_WRITE, 0, NULL, disposition,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
      wchar_t line[64];
      _snwprintf(line, 64, L": error %lu\n", GetLastError());
      Err(argv[i]);
      Err(line);
      return kExitFailed;
    }
    // Left open on purpose: the handles go when the process ends.
  }
  Out(L"held\n");
  for (;;) {
    if (release && GetFileAttributesW(release) != INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(20);
  }
}
