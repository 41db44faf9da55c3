// Helpers of the machine-integration Windows tests: the fixtures beside the
// test binary, scratch directories, child processes, files and text.
#pragma once
#include <windows.h>

#include <string>

namespace machine_test {

std::wstring Wide(const std::string &utf8);
std::string Utf8(const std::wstring &wide);

// A file under the Windows tree's fixtures folder, e.g. L"v1\\QuarnelBeta.exe".
std::wstring FixturePath(const wchar_t *relative);

// A new empty directory under the temporary folder; its name holds the tag
// and is unique in the prefix. Removed with everything in it by RemoveTree.
std::wstring MakeScratchDirectory(const wchar_t *tag);
void RemoveTree(const std::wstring &path);

bool CopyFixture(const wchar_t *relative, const std::wstring &destination);
// Empty when missing; *opened (when given) tells whether the file could be
// opened at all, which another process holding it without sharing prevents.
std::string ReadWholeFile(const std::wstring &path, bool *opened = nullptr);
bool WriteWholeFileText(const std::wstring &path, const std::string &text);

// Starts a program with one environment variable set for it (name null:
// none); the process handle, or null.
HANDLE Start(const std::wstring &program, const std::wstring &arguments, const wchar_t *name = nullptr,
             const wchar_t *value = nullptr);
// Runs a program to its end and returns its exit code, its standard output
// in *output when given; -1 when it could not start or did not end in time.
int RunProgram(const std::wstring &program, const std::wstring &arguments, std::string *output = nullptr,
        DWORD timeoutMs = 60000);

// Waits up to timeoutMs for a top-level window of the class; null if none came.
HWND WaitForWindow(const char *windowClass, DWORD timeoutMs);
// Ends the process if it still runs, then closes the handle.
void EndProcess(HANDLE process);
DWORD ExitCodeOf(HANDLE process);

}  // namespace machine_test
