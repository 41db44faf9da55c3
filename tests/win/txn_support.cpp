/*
 * Helpers for the Windows transaction tests that build real file trees in scratch directories and
 * report them back as plain strings, so a test compares one vector of "path=content" lines. Put
 * writes files and creates their folders, while Get, Tree and Names read files and listings back.
 * Get and Tree mark files another process holds as "<in use>". MakeUnixLink and RemoveUnixLink
 * start Unix programs through Wine, then poll with Exists until the link appears or goes. Holder
 * starts holdfile.exe and blocks until it reports the files open; Release or the destructor ends
 * it, which frees the files.
 */
#include "txn_support.h"

#include <algorithm>

#include "machine_support.h"

namespace txn_test {

using machine_test::Utf8;
using machine_test::Wide;

std::string Scratch(const char *tag) {
  // The directory name is the tag with "txn-" in front of it, so a tag of "txn" gives "txn-txn".
  return Utf8(machine_test::MakeScratchDirectory((L"txn-" + Wide(tag)).c_str()));
}

void RemoveAll(const std::string &directory) { machine_test::RemoveTree(Wide(directory)); }

void Put(const std::string &path, const std::string &content) {
  std::wstring wide = Wide(path);
  // Starting at index 3 passes over a drive prefix such as "C:\", so the root itself is never
  // created. Every prefix that ends at a separator is created in turn, and the failure for one
  // that already exists is ignored.
  for (size_t i = 3; i < wide.size(); i++) {
    if (wide[i] == L'\\' || wide[i] == L'/') CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
  }
  machine_test::WriteWholeFileText(wide, content);
}

// The Unix program with the paths as its arguments, converted to Unix
// names; false when it could not be run.
static bool RunUnix(const char *program, const std::vector<std::string> &paths) {
  typedef char *(CDECL * UnixName)(LPCWSTR);
  UnixName unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return false;
  std::string line = program;
  for (const std::string &path : paths) {
    // Each path is converted by Wine's own export, and the result is freed from the process heap
    // once it has been quoted into the command line.
    char *name = unixName(Wide(path).c_str());
    if (!name) return false;
    line += std::string(" \"") + name + "\"";
    HeapFree(GetProcessHeap(), 0, name);
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  // The handles are closed at once without waiting, because the Unix program's effect is awaited
  // separately.
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return true;
}

// Wine does not wait for a Unix program it started: the test waits for
// what the program does.
static bool Await(const std::string &path, bool present) {
  // Polls every 10 ms for up to 60 seconds; the unsigned subtraction stays right when the tick
  // count wraps.
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000; Sleep(10)) {
    if (Exists(path) == present) return true;
  }
  return false;
}

bool MakeUnixLink(const std::string &link, const std::string &target) {
  // The argument order matches ln -s: the target comes first and the link second.
  return RunUnix("Z:\\bin\\ln -s", {target, link}) && Await(link, true);
}

void RemoveUnixLink(const std::string &link) {
  // It waits for the link to vanish only when rm could be started.
  if (RunUnix("Z:\\bin\\rm -f", {link})) Await(link, false);
}

bool Exists(const std::string &path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The content, or "<in use>" when another process holds the file.
static std::string Read(const std::wstring &path) {
  bool opened = false;
  std::string text = machine_test::ReadWholeFile(path, &opened);
  return opened ? text : "<in use>";
}

std::string Get(const std::string &path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  // A directory counts as missing, just like an absent path.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "<missing>";
  return Read(Wide(path));
}

static void Walk(const std::wstring &directory, const std::wstring &relative, std::vector<std::string> *out) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    // The "." and ".." entries are skipped so the walk does not loop back on itself. A directory
    // with no files adds no line.
    if (name == L"." || name == L"..") continue;
    std::wstring rel = relative.empty() ? name : relative + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Walk(directory + L"\\" + name, rel, out);
    } else {
      out->push_back(Utf8(rel) + "=" + Read(directory + L"\\" + name));
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

std::vector<std::string> Tree(const std::string &directory) {
  std::vector<std::string> out;
  Walk(Wide(directory), L"", &out);
  // Sorting makes the result independent of the order in which the file system lists entries.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Names(const std::string &directory) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((Wide(directory) + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    std::wstring name = found.cFileName;
    // Directories are listed here as well as files, but only one level deep.
    if (name != L"." && name != L"..") out.push_back(Utf8(name));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  std::sort(out.begin(), out.end());
  return out;
}

Holder::Holder(const std::vector<std::string> &paths, bool create) {
  // The test tools stand beside the fixtures folder.
  std::wstring holdfile = machine_test::FixturePath(L"..\\test_tools\\holdfile.exe");
  std::wstring command = L"\"" + holdfile + L"\"" + (create ? L" --create" : L"");
  for (auto &p : paths) command += L" \"" + Wide(p) + L"\"";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  // If the pipe cannot be made, process_ stays null and holding() is false.
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
  // The read end is kept out of the child, so the child inherits only the write end as its stdout.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi;
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(0);
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The parent's copy of the write end is closed, so the child's exit ends the read loop with zero
  // bytes or a failed read.
  CloseHandle(writeEnd);
  if (started) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    // "held" arrives once every file is open; end of output means it failed.
    std::string said;
    char buffer[64];
    DWORD got;
    while (said.find("held") == std::string::npos && ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got) {
      said.append(buffer, got);
    }
    // If the child exits or closes stdout before "held" arrives, it is ended at once and holding()
    // reports false.
    if (said.find("held") == std::string::npos) Release();
  }
  CloseHandle(readEnd);
}

void Holder::Release() {
  if (!process_) return;
  TerminateProcess(process_, 0);
  // It waits up to 10 seconds so the child's handles, and with them its hold on the files, are
  // gone before the test goes on.
  WaitForSingleObject(process_, 10000);
  CloseHandle(process_);
  process_ = nullptr;
}

}  // namespace txn_test
