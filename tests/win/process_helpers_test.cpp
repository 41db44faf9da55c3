// The process helpers against the real system under Wine: starting
// processes, named mutexes across processes, the token's elevation type and
// the version questions (the prefix has Wine's Windows 7 personality).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/process_helpers.h"
#include "machine_support.h"

using namespace machine_test;

namespace {

std::wstring ProbePath() { return FixturePath(L"probe\\machine_probe.exe"); }

TEST(ProcessHelpers, StartProcessKeepsOrClosesTheHandle) {
  std::wstring dir = MakeScratchDirectory(L"start");
  ASSERT_TRUE(CopyFixture(L"v1\\QuarnelBeta.exe", dir + L"\\QuarnelBeta.exe"));
  std::string exe = Utf8(dir) + "\\QuarnelBeta.exe";
  SetEnvironmentVariableW(L"QN_CLIENT_MODE", L"exit");
  void *process = reinterpret_cast<void *>(1);
  ASSERT_TRUE(StartProcess(exe.c_str(), "QuarnelBeta.exe \"a b\" /c", &process));
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(process), 5u);  // the stand-in's exit mode
  CloseHandle(process);
  EXPECT_TRUE(StartProcess(exe.c_str(), "QuarnelBeta.exe second", nullptr));
  process = reinterpret_cast<void *>(1);
  EXPECT_FALSE(StartProcess((Utf8(dir) + "\\missing.exe").c_str(), "missing.exe", &process));
  EXPECT_EQ(process, nullptr) << "the place for the handle is cleared first";
  SetEnvironmentVariableW(L"QN_CLIENT_MODE", nullptr);
  for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(50))
    if (ReadWholeFile(dir + L"\\QuarnelBeta.log").find("second") != std::string::npos) break;
  EXPECT_EQ(ReadWholeFile(dir + L"\\QuarnelBeta.log"), "QuarnelBeta.exe \"a b\" /c\nQuarnelBeta.exe second\n");
  RemoveTree(dir);
}

// True once the named mutex can be opened (20 s at most).
static bool WaitForMutex(const wchar_t *name) {
  for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(20)) {
    if (HANDLE seen = OpenMutexW(SYNCHRONIZE, FALSE, name)) {
      CloseHandle(seen);
      return true;
    }
  }
  return false;
}

TEST(ProcessHelpers, MutexHeldByAnotherProcessIsReportedAndNotKept) {
  const wchar_t *name = L"QuarnelBeta Test Held Mutex";
  HANDLE holder = Start(ProbePath(), L"hold-mutex \"QuarnelBeta Test Held Mutex\"");
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(WaitForMutex(name)) << "the holder did not create the mutex";
  void *handle = reinterpret_cast<void *>(1);
  EXPECT_FALSE(TryCreateNamedMutex(name, &handle));
  EXPECT_EQ(handle, reinterpret_cast<void *>(1)) << "no handle is handed out for an existing mutex";
  // With the holder gone the mutex must vanish: this process keeps no handle.
  EndProcess(holder);
  HANDLE left = OpenMutexW(SYNCHRONIZE, FALSE, name);
  EXPECT_EQ(left, nullptr) << "a handle to the mutex was left open";
  if (left) CloseHandle(left);
}

// The update run's mutex: held also when another process made it, so the
// name outlives that process.
TEST(ProcessHelpers, HeldMutexOutlivesTheProcessThatMadeIt) {
  const wchar_t *name = L"QuarnelBeta Test Shared Mutex";
  HANDLE holder = Start(ProbePath(), L"hold-mutex \"QuarnelBeta Test Shared Mutex\"");
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(WaitForMutex(name)) << "the holder did not create the mutex";
  void *handle = nullptr;
  HoldNamedMutex(name, &handle);
  EXPECT_NE(handle, nullptr);
  EndProcess(holder);
  HANDLE left = OpenMutexW(SYNCHRONIZE, FALSE, name);
  EXPECT_NE(left, nullptr) << "the name went with the process that made it";
  if (left) CloseHandle(left);
  if (handle) CloseHandle(handle);
}

TEST(ProcessHelpers, NewMutexIsCreatedAndHandedOut) {
  void *handle = nullptr;
  ASSERT_TRUE(TryCreateNamedMutex(L"QuarnelBeta Test Fresh Mutex", &handle));
  ASSERT_NE(handle, nullptr);
  void *second = nullptr;
  EXPECT_FALSE(TryCreateNamedMutex(L"QuarnelBeta Test Fresh Mutex", &second));  // now it exists
  EXPECT_EQ(second, nullptr);
  CloseHandle(handle);
}

// The prefixes run the Windows 10 personality, which a program without a
// manifest that names the system (as this one) sees as Windows 8, 6.2.9200.
TEST(ProcessHelpers, VersionOfTheWindows10PersonalityWithoutManifest) {
  char text[kOsVersionStringSize];
  GetOsVersionString(text);
  EXPECT_STREQ(text, "Windows 6 2 9200 2");
  struct Case { unsigned major, minor, sp; bool atLeast; } cases[] = {
      {5, 1, 2, true}, {5, 1, 3, true}, {6, 0, 0, true}, {6, 1, 1, true}, {6, 1, 2, true},
      {6, 2, 0, true}, {6, 2, 1, false}, {6, 3, 0, false}, {10, 0, 0, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(IsOsAtLeast(c.major, c.minor, c.sp), c.atLeast) << c.major << "." << c.minor << " SP" << c.sp;
}

TEST(ProcessHelpers, ElevationTypeOfFullAndLimitedTokens) {
  uint32_t type = 0;
  ASSERT_EQ(GetElevationType(&type), 0);
  EXPECT_EQ(type, 2u);  // Wine's default token is the full one
  // The probe started with the linked limited token reports type 3.
  std::string output;
  std::wstring asuser = FixturePath(L"..\\test_tools\\asuser.exe");
  ASSERT_EQ(RunProgram(asuser, L"\"" + ProbePath() + L"\" os", &output), 0) << output;
  EXPECT_NE(output.find("elevation=0 3"), std::string::npos) << output;
}

}  // namespace
