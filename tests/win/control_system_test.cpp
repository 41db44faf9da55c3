// The system helpers of the entry against the real system under Wine (the
// prefix has Wine's Windows 7 personality and its elevated default token).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/system_library_win.h"
#include "control/elevation_win.h"

namespace {

std::wstring OwnImage() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// One fixed-size piece of information about this process's token.
template <typename T>
bool ReadOwnToken(TOKEN_INFORMATION_CLASS what, T *out) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  BOOL ok = GetTokenInformation(token, what, out, sizeof *out, &size);
  CloseHandle(token);
  return ok != FALSE;
}

const wchar_t kLimitedCopy[] = L"QN_EXPECT_LIMITED_TOKEN";  // set for the copy run with the limited token

TEST(ElevationHelpers, VersionAndTokenTests) {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExW(&version));
  EXPECT_EQ(IsVistaOrLaterNt(), version.dwMajorVersion >= 6);

  // The answer follows the token's elevated flag, read here on its own (the
  // elevation type says "default" for an elevated token without UAC as for
  // a limited one without a linked token, so it cannot tell).
  // A token that cannot be read counts as elevated.
  TOKEN_ELEVATION elevation = {};
  if (!ReadOwnToken(TokenElevation, &elevation)) {
    EXPECT_FALSE(IsNotElevated());
  } else {
    EXPECT_EQ(IsNotElevated(), elevation.TokenIsElevated == 0) << "elevated flag " << elevation.TokenIsElevated;
  }
  if (GetEnvironmentVariableW(kLimitedCopy, nullptr, 0) != 0) {
    EXPECT_TRUE(IsNotElevated()) << "the limited token";
  }
}

// The test above once more, in a copy of this program that runs with the
// limited token linked to Wine's elevated default one.
TEST(ElevationHelpers, VersionAndTokenTestsWithTheLimitedToken) {
  TOKEN_LINKED_TOKEN linked = {};
  ASSERT_TRUE(ReadOwnToken(TokenLinkedToken, &linked)) << "no linked token: " << GetLastError();
  HANDLE primary = nullptr;
  BOOL ok = DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  CloseHandle(linked.LinkedToken);
  ASSERT_TRUE(ok);
  std::wstring line = L"\"" + OwnImage() + L"\" --gtest_filter=ElevationHelpers.VersionAndTokenTests";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  SetEnvironmentVariableW(kLimitedCopy, L"1");
  ok = CreateProcessAsUserW(primary, nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  SetEnvironmentVariableW(kLimitedCopy, nullptr);
  CloseHandle(primary);
  ASSERT_TRUE(ok) << "CreateProcessAsUserW: " << GetLastError();
  CloseHandle(info.hThread);
  ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  EXPECT_EQ(code, 0u) << "the test failed with the limited token";
}

TEST(ElevationHelpers, ShellStartRunsTheFileAndHandsBackTheProcess) {
  std::wstring self = OwnImage();
  HANDLE process = nullptr;
  // A filter that selects no test: the copy ends at once with 0.
  ASSERT_TRUE(ShellStart(nullptr, L"open", self.c_str(), L"--gtest_filter=NoSuchSuite.*", nullptr, &process));
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(process);

  // (A missing file is not tried: the shell then shows its own error box,
  // as it does on Windows, and waits for a person.)
}

TEST(SystemLibrary, LoadsFromTheSystemDirectoryOnly) {
  HMODULE version = LoadSystemLibrary(L"version.dll");
  ASSERT_NE(version, nullptr);
  wchar_t loaded[MAX_PATH], system[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(version, loaded, MAX_PATH), 0u);
  UINT len = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(len, 0u);
  EXPECT_EQ(CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, loaded, len, system, len), CSTR_EQUAL)
      << std::string(loaded, loaded + lstrlenW(loaded));
  EXPECT_NE(GetProcAddress(version, "GetFileVersionInfoSizeW"), nullptr);

  EXPECT_EQ(LoadSystemLibrary(L"no_such_library_qn.dll"), nullptr);
  // A name that would not fit a path is refused, not cut.
  std::wstring longName(MAX_PATH, L'a');
  EXPECT_EQ(LoadSystemLibrary(longName.c_str()), nullptr);
}

}  // namespace
