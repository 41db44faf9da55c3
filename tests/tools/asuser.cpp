// asuser.exe: runs a program with the token linked to our own, waits for it
// and ends with its exit code. Wine's default token is the elevated one, so
// its linked token is the limited token of a normal user (elevation type 3);
// from a limited process the linked token is the elevated one, which lets a
// test play the part of an accepted elevation prompt.
//
//   asuser.exe [--own-token] [--code-file FILE] [--command-line TEXT] PROGRAM [ARGS...]
//
// --own-token      start the program with our own token instead
// --code-file F    also write the full 32-bit exit code to F in decimal (the
//                  exit status that Wine hands to a Unix shell keeps 8 bits)
// --command-line T use T verbatim as the program's command line instead of
//                  quoting PROGRAM and ARGS; PROGRAM is still the image run
//
// Exit codes of its own (only when the program could not be run): 0x7FFF0001
// usage, 0x7FFF0002 token, 0x7FFF0003 start failed.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "tool_io.h"

namespace {

const DWORD kExitUsage = 0x7FFF0001;
const DWORD kExitToken = 0x7FFF0002;
const DWORD kExitStart = 0x7FFF0003;

// Appends one argument quoted so that the usual argv parsing of the child
// gives it back unchanged: backslashes are doubled only before a quote.
void AppendQuoted(wchar_t *line, size_t cap, const wchar_t *arg) {
  size_t len = wcslen(line);
  auto put = [&](wchar_t c) {
    if (len + 1 < cap) line[len++] = c;
  };
  if (len > 0) put(L' ');
  if (*arg && !wcspbrk(arg, L" \t\"")) {
    for (const wchar_t *p = arg; *p; ++p) put(*p);
  } else {
    put(L'"');
    for (const wchar_t *p = arg;; ++p) {
      size_t slashes = 0;
      while (*p == L'\\') {
        ++slashes;
        ++p;
      }
      if (*p == 0) {
        for (size_t i = 0; i < slashes * 2; ++i) put(L'\\');
        break;
      }
      if (*p == L'"') {
        for (size_t i = 0; i < slashes * 2 + 1; ++i) put(L'\\');
      } else {
        for (size_t i = 0; i < slashes; ++i) put(L'\\');
      }
      put(*p);
    }
    put(L'"');
  }
  line[len] = 0;
}

// The token linked to ours, as a primary token that can start a process.
HANDLE LinkedPrimaryToken() {
  HANDLE own = NULL;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) {
    ErrLastError(L"OpenProcessToken");
    return NULL;
  }
  TOKEN_LINKED_TOKEN linked = {};
  DWORD size = 0;
  BOOL ok = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(own);
  if (!ok) {
    ErrLastError(L"GetTokenInformation(TokenLinkedToken)");
    return NULL;
  }
  HANDLE primary = NULL;
  ok = DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, NULL, SecurityImpersonation,
                        TokenPrimary, &primary);
  CloseHandle(linked.LinkedToken);
  if (!ok) {
    ErrLastError(L"DuplicateTokenEx");
    return NULL;
  }
  return primary;
}

void WriteCodeFile(const wchar_t *path, DWORD code) {
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) {
    ErrLastError(L"CreateFileW(code file)");
    return;
  }
  char text[16];
  int n = snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(code));
  DWORD written;
  WriteFile(f, text, n, &written, NULL);
  CloseHandle(f);
}

void MakeInheritable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  bool own_token = false;
  const wchar_t *code_file = NULL;
  const wchar_t *command_line = NULL;
  int i = 1;
  for (; i < argc && wcsncmp(argv[i], L"--", 2) == 0; ++i) {
    if (wcscmp(argv[i], L"--own-token") == 0) {
      own_token = true;
    } else if (wcscmp(argv[i], L"--code-file") == 0 && i + 1 < argc) {
      code_file = argv[++i];
    } else if (wcscmp(argv[i], L"--command-line") == 0 && i + 1 < argc) {
      command_line = argv[++i];
    } else {
      break;
    }
  }
  if (i >= argc || wcsncmp(argv[i], L"--", 2) == 0) {
    Err(L"usage: asuser.exe [--own-token] [--code-file FILE] [--command-line TEXT] PROGRAM [ARGS...]\n");
    return kExitUsage;
  }
  const wchar_t *program = argv[i];

  static wchar_t line[32768];
  if (command_line) {
    wcsncpy(line, command_line, 32767);
  } else {
    for (int a = i; a < argc; ++a) AppendQuoted(line, 32768, argv[a]);
  }

  MakeInheritable(STD_INPUT_HANDLE);
  MakeInheritable(STD_OUTPUT_HANDLE);
  MakeInheritable(STD_ERROR_HANDLE);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  BOOL started;
  if (own_token) {
    started = CreateProcessW(program, line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
  } else {
    HANDLE token = LinkedPrimaryToken();
    if (!token) return kExitToken;
    started = CreateProcessAsUserW(token, program, line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    CloseHandle(token);
  }
  if (!started) {
    ErrLastError(own_token ? L"CreateProcessW" : L"CreateProcessAsUserW");
    return kExitStart;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (code_file) WriteCodeFile(code_file, code);
  return static_cast<int>(code);
}
