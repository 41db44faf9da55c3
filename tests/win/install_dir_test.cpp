// The install directory of each mode, computed in this process from the
// options and, for the once-per-process slot, in the machine probe.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "control/options.h"
#include "install/install_dir.h"
#include "machine_support.h"

using namespace machine_test;

namespace {

const wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t kWindowsCurrentVersion[] = L"Software\\Microsoft\\Windows\\CurrentVersion";

// Gives the empty string when the shell reports no folder, which the fallback test relies on.
std::string Folder(int csidl) {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path))) return std::string();
  return Utf8(path);
}

// Keeps everything before the last backslash: "C:\t\x.exe" gives "C:\t".
std::string OwnDirectory() {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return Utf8(path.substr(0, path.find_last_of(L'\\')));
}

// Replaces a registry text for the life of the object (both folders are
// read by the shell at every request), so that the shell cannot report them.
class RegistryTextOverride {
 public:
  // Keeps the old value's bytes and type, then writes an empty string, a lone null character. If
  // the key cannot be opened, nothing is changed.
  RegistryTextOverride(HKEY root, const wchar_t *path, const wchar_t *name, DWORD type)
      : root_(root), path_(path), name_(name) {
    HKEY key;
    if (RegOpenKeyExW(root_, path_, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    DWORD size = sizeof saved_;
    // type_ receives the old value's type here, so the destructor restores it as it was even when
    // the override used another type.
    had_ = RegQueryValueExW(key, name_, nullptr, &type_, reinterpret_cast<BYTE *>(saved_), &size) == ERROR_SUCCESS;
    savedBytes_ = size;
    RegSetValueExW(key, name_, 0, type, reinterpret_cast<const BYTE *>(L""), sizeof(wchar_t));
    RegCloseKey(key);
  }
  // Writes back exactly the saved bytes, or deletes the value if it did not exist before.
  ~RegistryTextOverride() {
    HKEY key;
    if (RegOpenKeyExW(root_, path_, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    if (had_) {
      RegSetValueExW(key, name_, 0, type_, reinterpret_cast<const BYTE *>(saved_), savedBytes_);
    } else {
      RegDeleteValueW(key, name_);
    }
    RegCloseKey(key);
  }

 private:
  HKEY root_;
  const wchar_t *path_;
  const wchar_t *name_;
  bool had_ = false;
  DWORD type_ = REG_SZ, savedBytes_ = 0;
  // Holds up to 2048 bytes of the old value, the size passed to the query.
  wchar_t saved_[1024];
};

// Only the three fields are set; the returned string is freed here, and a null result shows as
// "(null)".
std::string Compute(bool portable, bool programFiles, const char *suffix) {
  InstallerOptions options = {};
  options.portable = portable;
  options.programFiles = programFiles;
  options.multiUserSuffix = suffix;
  char *dir = ComputeInstallDirectory(options);
  std::string text = dir ? dir : "(null)";
  free(dir);
  return text;
}

TEST(InstallDirectoryModes, FolderOfTheModeWithTheSuffix) {
  std::string appData = Folder(CSIDL_APPDATA), programFiles = Folder(CSIDL_PROGRAM_FILES);
  ASSERT_FALSE(appData.empty());
  ASSERT_FALSE(programFiles.empty());
  struct Case { bool portable, programFiles; const char *suffix; std::string dir; } cases[] = {
      {false, false, nullptr, appData + "\\QuarnelBeta"},
      {false, false, "alice", appData + "\\QuarnelBeta-alice"},
      {false, true, nullptr, programFiles + "\\QuarnelBeta"},
      {false, true, "alice", programFiles + "\\QuarnelBeta-alice"},
      {false, false, "a/b", appData + "\\QuarnelBeta-a\\b"},  // the suffix as typed: "/" nests
      {false, false, "\xC3\xA9t\xC3\xA9", appData + "\\QuarnelBeta-\xC3\xA9t\xC3\xA9"},
      {true, false, "alice", OwnDirectory()},  // portable: beside the installer, no suffix
      {true, true, nullptr, OwnDirectory()},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Compute(c.portable, c.programFiles, c.suffix), c.dir)
        << c.portable << c.programFiles << (c.suffix ? c.suffix : "");
  }
}

// With both folders emptied, every non-portable mode gives the same fixed path, and the "alice"
// suffix is dropped as well.
TEST(InstallDirectoryModes, FixedLiteralWhenTheShellCannotSay) {
  RegistryTextOverride appData(HKEY_CURRENT_USER, kUserShellFolders, L"AppData", REG_EXPAND_SZ);
  RegistryTextOverride programFiles(HKEY_LOCAL_MACHINE, kWindowsCurrentVersion, L"ProgramFilesDir", REG_SZ);
  ASSERT_EQ(Folder(CSIDL_APPDATA), "") << "the shell still reports the folder";
  ASSERT_EQ(Folder(CSIDL_PROGRAM_FILES), "");
  EXPECT_EQ(Compute(false, false, nullptr), "C:\\Program\\QuarnelBeta");
  EXPECT_EQ(Compute(false, false, "alice"), "C:\\Program\\QuarnelBeta");
  EXPECT_EQ(Compute(false, true, "alice"), "C:\\Program\\QuarnelBeta");
  // The portable directory comes from the module's own path, not from the shell.
  EXPECT_EQ(Compute(true, true, nullptr), OwnDirectory()) << "portable needs no shell folder";
}

// The slot: one value per process, the same string at the same address.
TEST(InstallDirectorySlot, SecondCallGivesTheSameString) {
  // Portable mode in the probe resolves to the probe's own directory, which is why it is copied
  // into the scratch directory.
  std::wstring dir = MakeScratchDirectory(L"slot");
  std::wstring probe = dir + L"\\machine_probe.exe";
  ASSERT_TRUE(CopyFixture(L"probe\\machine_probe.exe", probe));
  std::string appData = Folder(CSIDL_APPDATA), programFiles = Folder(CSIDL_PROGRAM_FILES);
  struct Case { std::wstring arguments; std::string dir; } cases[] = {
      {L"dir", appData + "\\QuarnelBeta"},
      {L"dir --mu alice --program-files", programFiles + "\\QuarnelBeta-alice"},
      {L"dir --portable --mu alice", Utf8(dir)},
  };
  std::string output;
  for (const auto &c : cases) {
    ASSERT_EQ(RunProgram(probe, c.arguments, &output), 0);
    // "same=1" is the probe's report that the second call returned the same string at the same
    // address.
    EXPECT_EQ(output, "first=" + c.dir + "\nsame=1\n") << Utf8(c.arguments);
  }
  {
    // Scoped to this block, so AppData is restored before the scratch directory is removed.
    RegistryTextOverride appDataGone(HKEY_CURRENT_USER, kUserShellFolders, L"AppData", REG_EXPAND_SZ);
    ASSERT_EQ(RunProgram(probe, L"dir --mu alice", &output), 0);
    EXPECT_EQ(output, "first=C:\\Program\\QuarnelBeta\nsame=1\n") << "the fallback is kept as well";
  }
  RemoveTree(dir);
}

}  // namespace
