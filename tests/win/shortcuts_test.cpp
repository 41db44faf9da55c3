// Shell links of each install mode, read back through IShellLinkW from the
// shell folders of the test's prefix.
#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_state.h"
#include "install/shortcuts.h"
#include "machine_support.h"

using namespace machine_test;

namespace {

// Returns the path of the shell folder for a CSIDL, creating the folder if it is absent
// (CSIDL_FLAG_CREATE). On failure it returns an empty string, so the built path becomes "\\name",
// which cannot load, and the test then fails with "no link".
std::wstring Folder(int csidl) {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path))) return std::wstring();
  return path;
}

// Fields read back from a .lnk file. loaded is true only when the file itself loaded. iconIndex
// stays -1 unless GetIconLocation fills it.
struct Link {
  bool loaded = false;
  std::wstring target, arguments, workingDirectory, icon;
  int iconIndex = -1;
};

// Creates a ShellLink object, loads the file through its IPersistFile interface and copies each
// field through a 1024-unit buffer. A getter that fails leaves its field empty. COM must already
// be initialised, which SetUp does. Both interfaces are released on every path after creation.
Link ReadLink(const std::wstring &path) {
  Link link;
  IShellLinkW *shellLink = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void **>(&shellLink))))
    return link;
  IPersistFile *file = nullptr;
  if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)))) {
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      wchar_t text[1024];
      link.loaded = true;
      // SLGP_RAWPATH returns the path as stored, without expanding it, so the comparison is
      // against the text CreateShortcuts wrote.
      if (SUCCEEDED(shellLink->GetPath(text, 1024, nullptr, SLGP_RAWPATH))) link.target = text;
      if (SUCCEEDED(shellLink->GetArguments(text, 1024))) link.arguments = text;
      if (SUCCEEDED(shellLink->GetWorkingDirectory(text, 1024))) link.workingDirectory = text;
      if (SUCCEEDED(shellLink->GetIconLocation(text, 1024, &link.iconIndex))) link.icon = text;
    }
    file->Release();
  }
  shellLink->Release();
  return link;
}

class ShortcutsTest : public ::testing::Test {
 protected:
  // Each test initialises COM so that CoCreateInstance in ReadLink works; TearDown pairs this with
  // CoUninitialize.
  void SetUp() override {
    CoInitialize(nullptr);
  }
  void TearDown() override {
    // The links live in the prefix's shell folders, outside the scratch trees, so each one
    // ExpectLinks recorded is deleted on its own before the scratch trees go.
    for (const std::wstring &path : made_) DeleteFileW(path.c_str());
    for (const std::wstring &dir : dirs_) RemoveTree(dir);
    CoUninitialize();
  }
  // An install directory whose last component is the given name, holding
  // both executables.
  std::wstring InstallDirectory(const std::wstring &name) {
    // The scratch parent is recorded for removal. The install directory is its child, so a test
    // can choose the last component freely, and the portable link names are built from that
    // component.
    std::wstring parent = MakeScratchDirectory(L"links");
    dirs_.push_back(parent);
    std::wstring dir = parent + L"\\" + name;
    CreateDirectoryW(dir.c_str(), nullptr);
    // One fixture is copied under both executable names; the tests only check which of the two a
    // link targets.
    CopyFixture(L"v1\\QuarnelBeta.exe", dir + L"\\QuarnelBeta.exe");
    CopyFixture(L"v1\\QuarnelBeta.exe", dir + L"\\QuarnelBetaLauncher.exe");
    return dir;
  }
  // Checks the links named linkName in both folders.
  void ExpectLinks(int desktop, int programs, const std::wstring &linkName, const std::wstring &target,
                   const std::wstring &dir, const wchar_t *arguments) {
    // The path is pushed to made_ before any assertion, so TearDown deletes the link even when
    // ASSERT_TRUE returns early from this helper.
    for (int csidl : {desktop, programs}) {
      std::wstring path = Folder(csidl) + L"\\" + linkName;
      made_.push_back(path);
      SCOPED_TRACE(Utf8(path));
      Link link = ReadLink(path);
      ASSERT_TRUE(link.loaded) << "no link";
      EXPECT_EQ(link.target, target);
      EXPECT_EQ(link.arguments, arguments ? arguments : L"");
      EXPECT_EQ(link.workingDirectory, dir);
      // The icon is expected to be the target executable itself, at index 0.
      EXPECT_EQ(link.icon, target);
      EXPECT_EQ(link.iconIndex, 0);
    }
  }

  RunState state_ = {};
  std::vector<std::wstring> made_, dirs_;
};

TEST_F(ShortcutsTest, PerUserLinksToTheClientWithoutArguments) {
  std::wstring dir = InstallDirectory(L"QuarnelBeta");
  // The second pass requires CreateShortcuts to succeed when both links already exist.
  for (int run = 0; run < 2; ++run) {  // a second install rewrites the same two links
    EXPECT_TRUE(CreateShortcuts(&state_, Utf8(dir).c_str()));
    ExpectLinks(CSIDL_DESKTOP, CSIDL_PROGRAMS, L"QuarnelBeta.lnk", dir + L"\\QuarnelBeta.exe", dir, nullptr);
  }
  // INVALID_FILE_ATTRIBUTES means nothing stands at the common desktop path.
  EXPECT_EQ(GetFileAttributesW((Folder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\QuarnelBeta.lnk").c_str()),
            INVALID_FILE_ATTRIBUTES) << "a per-user install wrote a common link";
}

TEST_F(ShortcutsTest, ProgramFilesLinksToTheLauncherForAllUsers) {
  state_.options.programFiles = true;
  std::wstring dir = InstallDirectory(L"QuarnelBeta");
  EXPECT_TRUE(CreateShortcuts(&state_, Utf8(dir).c_str()));
  ExpectLinks(CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_PROGRAMS, L"QuarnelBeta.lnk",
              dir + L"\\QuarnelBetaLauncher.exe", dir, nullptr);
  // The same step registers the URL protocol.
  HKEY key;
  // Only that the command key opens is checked; its value is not read.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\QuarnelBeta\\shell\\open\\command", 0, KEY_READ,
                          &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(ShortcutsTest, PortableLinksCarryTheDirectoryNameAndTheArgument) {
  state_.options.portable = true;
  // The 30-character name expects a link name that keeps only its first 26 characters.
  struct Case { std::wstring name, linkName; } cases[] = {
      {L"Music", L"QuarnelBeta Portable - Music.lnk"},
      {L"abcdefghijklmnopqrstuvwxyz0123", L"QuarnelBeta Portable - abcdefghijklmnopqrstuvwxyz.lnk"},
      // Wine reads a link's target back through the ANSI code page, so the
      // characters stay within it here.
      {L"M\xFCsik \xE9", L"QuarnelBeta Portable - M\xFCsik \xE9.lnk"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    std::wstring dir = InstallDirectory(c.name);
    EXPECT_TRUE(CreateShortcuts(&state_, Utf8(dir).c_str()));
    ExpectLinks(CSIDL_DESKTOP, CSIDL_PROGRAMS, c.linkName, dir + L"\\QuarnelBeta.exe", dir, L"/portable");
  }
}

TEST_F(ShortcutsTest, PortableWithProgramFilesUsesTheCommonFoldersAndTheLauncher) {
  state_.options.portable = true;
  state_.options.programFiles = true;
  std::wstring dir = InstallDirectory(L"Music");
  EXPECT_TRUE(CreateShortcuts(&state_, Utf8(dir).c_str()));
  ExpectLinks(CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_PROGRAMS, L"QuarnelBeta Portable - Music.lnk",
              dir + L"\\QuarnelBetaLauncher.exe", dir, L"/portable");
}

TEST_F(ShortcutsTest, ShellLinkReplacesAnExistingFile) {
  std::wstring dir = InstallDirectory(L"QuarnelBeta");
  // The file name holds U+03A9 and a file of plain text already stands there; CreateShellLink must
  // replace it with a real link.
  std::wstring path = dir + L"\\\x3A9 link.lnk";
  ASSERT_TRUE(WriteWholeFileText(path, "not a link"));
  std::string target = Utf8(dir) + "\\QuarnelBeta.exe";
  ASSERT_TRUE(CreateShellLink(Utf8(path).c_str(), target.c_str(), Utf8(dir).c_str(), "a \"b c\""));
  Link link = ReadLink(path);
  ASSERT_TRUE(link.loaded);
  EXPECT_EQ(link.target, Wide(target));
  EXPECT_EQ(link.arguments, L"a \"b c\"");
  // The "missing" directory does not exist, so the link cannot be saved and the call must return
  // false.
  EXPECT_FALSE(CreateShellLink((Utf8(dir) + "\\missing\\x.lnk").c_str(), target.c_str(), Utf8(dir).c_str(), nullptr))
      << "a link that cannot be saved is reported";
}

}  // namespace
