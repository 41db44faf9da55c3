// Output and argument helpers shared by the Win32 test tools. The tools write
// UTF-8 straight to their standard handles (never through the console code
// page), so that a Python test reads every text exactly.
#pragma once
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static inline void WriteUtf8(HANDLE out, const wchar_t *text, int units) {
  if (units == 0) return;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, NULL, 0, NULL, NULL);
  if (bytes <= 0) return;
  char *buf = static_cast<char *>(malloc(bytes));
  if (!buf) return;
  WideCharToMultiByte(CP_UTF8, 0, text, units, buf, bytes, NULL, NULL);
  DWORD written;
  WriteFile(out, buf, bytes, &written, NULL);
  free(buf);
}

static inline void Out(const wchar_t *text) {
  WriteUtf8(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<int>(wcslen(text)));
}

static inline void Err(const wchar_t *text) {
  WriteUtf8(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<int>(wcslen(text)));
}

// Writes text with backslash, line feed, carriage return and tab escaped as
// \\ \n \r \t, so that one record always stays on one output line.
static inline void OutEscaped(const wchar_t *text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const wchar_t *run = text;
  for (const wchar_t *p = text;; ++p) {
    const wchar_t *escape = NULL;
    switch (*p) {
      case L'\\': escape = L"\\\\"; break;
      case L'\n': escape = L"\\n"; break;
      case L'\r': escape = L"\\r"; break;
      case L'\t': escape = L"\\t"; break;
      default: break;
    }
    if (escape || *p == 0) {
      WriteUtf8(out, run, static_cast<int>(p - run));
      if (*p == 0) return;
      WriteUtf8(out, escape, 2);
      run = p + 1;
    }
  }
}

// Prints "<what> failed: error N" on stderr.
static inline void ErrLastError(const wchar_t *what) {
  DWORD code = GetLastError();
  wchar_t line[300];
  _snwprintf(line, 299, L"%ls failed: error %lu\n", what, static_cast<unsigned long>(code));
  line[299] = 0;
  Err(line);
}

// Parses a decimal or 0x-prefixed number; false when s is not one.
static inline bool ParseNumber(const wchar_t *s, unsigned long long *value) {
  if (!s || !*s) return false;
  wchar_t *end = NULL;
  *value = wcstoull(s, &end, 0);
  return end && *end == 0;
}
