// verinfo.exe: prints a file's version resource as the system reads it.
//
//   verinfo.exe FILE [NAME...]
//
// Prints "Fixed=a.b.c.d" (the numeric file version) and then NAME=value for
// each string value asked for (default ProductVersion and FileVersion), read
// in the first language and code page the file lists. Exit codes: 0 done,
// 1 the file has no readable version resource, 2 usage, 3 a value is missing.
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#include "tool_io.h"

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) {
    Err(L"usage: verinfo.exe FILE [NAME...]\n");
    return 2;
  }
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) {
    ErrLastError(L"GetFileVersionInfoSizeW");
    return 1;
  }
  void *data = malloc(size);
  if (!data || !GetFileVersionInfoW(argv[1], 0, size, data)) {
    ErrLastError(L"GetFileVersionInfoW");
    return 1;
  }

  VS_FIXEDFILEINFO *fixed = NULL;
  UINT length = 0;
  if (VerQueryValueW(data, L"\\", reinterpret_cast<void **>(&fixed), &length) && fixed) {
    wchar_t line[80];
    _snwprintf(line, 79, L"Fixed=%lu.%lu.%lu.%lu\n", HIWORD(fixed->dwFileVersionMS),
               LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
               LOWORD(fixed->dwFileVersionLS));
    line[79] = 0;
    Out(line);
  }

  WORD *translation = NULL;
  if (!VerQueryValueW(data, L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                      &length) ||
      length < 4) {
    Err(L"verinfo: no translation listed\n");
    return 1;
  }

  static const wchar_t *defaults[] = {L"ProductVersion", L"FileVersion"};
  const wchar_t *const *names = argc > 2 ? argv + 2 : defaults;
  int count = argc > 2 ? argc - 2 : 2;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    wchar_t query[200];
    _snwprintf(query, 199, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], names[i]);
    query[199] = 0;
    wchar_t *value = NULL;
    if (!VerQueryValueW(data, query, reinterpret_cast<void **>(&value), &length) || !value) {
      Err(L"verinfo: no value ");
      Err(names[i]);
      Err(L"\n");
      result = 3;
      continue;
    }
    Out(names[i]);
    Out(L"=");
    OutEscaped(value);
    Out(L"\n");
  }
  free(data);
  return result;
}
