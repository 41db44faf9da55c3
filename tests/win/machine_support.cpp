/*
 * Helpers for the Windows tests that convert between UTF-8 and UTF-16, find fixtures beside the
 * running executable, and make and delete scratch directories in the temporary folder. They also
 * read and write whole files and start child processes. Start and RunProgram both go through
 * StartWith, which builds a quoted command line, can set one environment variable only for the
 * moment of CreateProcessW, and can send the child's output and errors to one handle. RunProgram
 * drains a pipe until every writer has closed it, then waits for the exit code. EndProcess
 * releases every process handle these helpers hand out.
 */
#include "machine_support.h"

#include <vector>

namespace machine_test {

// Two calls to the API: the first, with no output buffer, returns the UTF-16 length, and the
// second fills a string of exactly that size. Empty input is answered directly and never passed to
// the API.
std::wstring Wide(const std::string &utf8) {
  if (utf8.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

// Same two-call pattern as Wide, measuring the UTF-8 byte count first.
std::string Utf8(const std::wstring &wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring FixturePath(const wchar_t *relative) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  // Keeps the executable's directory with its trailing separator, so "C:\t\qn_win_tests.exe" with
  // L"v1\\QuarnelBeta.exe" yields "C:\t\fixtures\v1\QuarnelBeta.exe". With no separator, npos + 1
  // is 0 and the whole name is erased.
  dir.erase(dir.find_last_of(L"\\/") + 1);
  return dir + L"fixtures\\" + relative;
}

std::wstring MakeScratchDirectory(const wchar_t *tag) {
  // Shared by every call in the process, so names are never repeated within one run, e.g.
  // "<temp>qn-start-<pid>-1" and then "-2".
  static int counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  for (;;) {
    std::wstring path = std::wstring(temp) + L"qn-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++counter);
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    // An existing name, such as one left by an earlier process with the same id, moves on to the
    // next counter. Any other error gives an empty path, which RemoveTree ignores.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
  }
}

// Works depth-first because RemoveDirectoryW removes only empty directories. Errors are not
// reported, so anything still locked stays in place.
void RemoveTree(const std::wstring &path) {
  if (path.empty()) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        // Clears a read-only attribute, which would otherwise stop DeleteFileW.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

bool CopyFixture(const wchar_t *relative, const std::wstring &destination) {
  // FALSE lets the copy overwrite an existing destination.
  return CopyFileW(FixturePath(relative).c_str(), destination.c_str(), FALSE) != FALSE;
}

std::string ReadWholeFile(const std::wstring &path, bool *opened) {
  // The full sharing lets this open succeed while another process writes to or deletes the file.
  // It fails only when a holder shares nothing or the file is absent.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened) *opened = file != INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buffer[4096];
  DWORD got;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

// CREATE_ALWAYS truncates an existing file. Success needs the whole text written by the single
// WriteFile call.
bool WriteWholeFileText(const std::wstring &path, const std::string &text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

static HANDLE StartWith(const std::wstring &program, const std::wstring &arguments, const wchar_t *name,
                        const wchar_t *value, HANDLE output) {
  std::wstring line = L"\"" + program + L"\"";
  if (!arguments.empty()) line += L" " + arguments;
  // The command line is copied into a writable, null-terminated buffer because CreateProcessW may
  // modify it. The program path is quoted so that spaces in it survive, while the arguments are
  // appended exactly as the caller quoted them.
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(0);
  // The child inherits the environment as it is at its start; the variable
  // is set around the start only.
  wchar_t old[512];
  // A return of 512 or more is the size needed, not a copied value. For that reason only shorter
  // values are put back afterwards, and otherwise the variable is removed.
  DWORD hadOld = name ? GetEnvironmentVariableW(name, old, 512) : 0;
  if (name) SetEnvironmentVariableW(name, value);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  // Output and errors share the one handle. Handle inheritance is turned on only in this case, so
  // the handle reaches the child.
  if (output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION info;
  BOOL ok = CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr,
                           &startup, &info);
  if (name) SetEnvironmentVariableW(name, hadOld && hadOld < 512 ? old : nullptr);
  if (!ok) return nullptr;
  // The caller owns the process handle and should release it with EndProcess.
  CloseHandle(info.hThread);
  return info.hProcess;
}

HANDLE Start(const std::wstring &program, const std::wstring &arguments, const wchar_t *name, const wchar_t *value) {
  return StartWith(program, arguments, name, value, nullptr);
}

int RunProgram(const std::wstring &program, const std::wstring &arguments, std::string *output, DWORD timeoutMs) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return -1;
  // Only the write end may pass to the child.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE process = StartWith(program, arguments, nullptr, nullptr, writeEnd);
  // The parent's copy of the write end must go before reading, or ReadFile would never see the end
  // of the pipe after the child exits.
  CloseHandle(writeEnd);
  if (!process) {
    CloseHandle(readEnd);
    return -1;
  }
  std::string text;
  char buffer[4096];
  DWORD got;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got) text.append(buffer, got);
  CloseHandle(readEnd);
  int code = -1;
  // The timeout counts only after the output is fully read. If the wait times out, the code stays
  // -1, EndProcess terminates the child, and the output read so far is still returned.
  if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) code = static_cast<int>(ExitCodeOf(process));
  EndProcess(process);
  if (output) *output = text;
  return code;
}

HWND WaitForWindow(const char *windowClass, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND window = FindWindowA(windowClass, nullptr);
    // Unsigned subtraction stays correct when the tick count wraps. It polls every 20 ms and
    // returns null once the timeout has passed.
    if (window || GetTickCount() - start > timeoutMs) return window;
    Sleep(20);
  }
}

void EndProcess(HANDLE process) {
  if (!process) return;
  // A zero timeout only checks whether the process still runs. A running one is terminated with
  // code 99 and given up to 5 s to end.
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process, 99);
    WaitForSingleObject(process, 5000);
  }
  CloseHandle(process);
}

DWORD ExitCodeOf(HANDLE process) {
  // Stays all ones if GetExitCodeProcess fails. A process that is still running reports
  // STILL_ACTIVE.
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process, &code);
  return code;
}

}  // namespace machine_test
