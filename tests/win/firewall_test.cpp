// Firewall exceptions. Wine's own firewall classes accept every call and
// keep nothing, so the behaviour is checked against the firewall stand-in
// (fixtures/firewall/fake_firewall.dll), registered in this test's prefix in
// place of the system's classes; its entries live in a text file.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>

#include "install/firewall_win.h"
#include "machine_support.h"

using namespace machine_test;

namespace {

const wchar_t *const kClassKeys[] = {
    L"Software\\Classes\\CLSID\\{304CE942-6E39-40D8-943A-B913C40C9CD4}\\InprocServer32",  // NetFwMgr
    L"Software\\Classes\\CLSID\\{EC9846B3-2762-4A6B-A214-6ACB603462D2}\\InprocServer32",  // NetFwAuthorizedApplication
};

// Reads a key's default value under HKEY_LOCAL_MACHINE; if the key cannot be opened the result is
// the empty string. size is in bytes, as the registry counts it.
std::wstring ReadDefault(const wchar_t *path) {
  wchar_t text[MAX_PATH] = L"";
  DWORD size = sizeof text;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(key);
  }
  return text;
}

// Creates the key if it is missing, and writes the text with its terminating null counted in the
// byte size.
void WriteDefault(const wchar_t *path, const std::wstring &text) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

class FirewallTest : public ::testing::Test {
 protected:
  // COM is started and the store path put in the environment before any AddFirewallException call,
  // and both class keys are pointed at the test DLL after their values are saved.
  void SetUp() override {
    CoInitialize(nullptr);
    dir_ = MakeScratchDirectory(L"firewall");
    store_ = dir_ + L"\\entries.txt";
    SetEnvironmentVariableW(L"QN_FAKE_FIREWALL_STORE", store_.c_str());
    for (int i = 0; i < 2; ++i) {
      saved_[i] = ReadDefault(kClassKeys[i]);
      WriteDefault(kClassKeys[i], FixturePath(L"firewall\\fake_firewall.dll"));
    }
  }
  // Puts back the saved default values, so other tests in the prefix see the classes as before.
  void TearDown() override {
    for (int i = 0; i < 2; ++i) WriteDefault(kClassKeys[i], saved_[i]);
    SetEnvironmentVariableW(L"QN_FAKE_FIREWALL_STORE", nullptr);
    RemoveTree(dir_);
    CoUninitialize();
  }
  // Each entry is one line of the form enabled flag, path and name, separated by "|".
  std::string Entries() { return ReadWholeFile(store_); }

  std::wstring dir_, store_, saved_[2];
};

TEST_F(FirewallTest, AddsOneEnabledEntryPerPath) {
  const char *client = "C:\\Program Files\\QuarnelBeta\\QuarnelBeta.exe";
  const char *helper = "C:\\Program Files\\QuarnelBeta\\QuarnelBetaWebHelper.exe";
  EXPECT_EQ(AddFirewallException(client), 0);
  EXPECT_EQ(Entries(), std::string("1|") + client + "|QuarnelBeta\n");
  // A second call for the same path still succeeds, and the check below shows it appends no second
  // entry.
  EXPECT_EQ(AddFirewallException(client), 0) << "an enabled entry is success";
  EXPECT_EQ(AddFirewallException(helper), 0);
  EXPECT_EQ(Entries(), std::string("1|") + client + "|QuarnelBeta\n1|" + helper + "|QuarnelBeta\n")
      << "the second call for the same path added something";
}

// An existing entry that is disabled is left as it is, and a new enabled entry with the same path
// is appended after it.
TEST_F(FirewallTest, DisabledEntryIsAnsweredWithAFreshOne) {
  const char *client = "C:\\Program Files\\Qu\xC3\xA4rnel\\QuarnelBeta.exe";
  std::string disabled = std::string("0|") + client + "|Old name\n";
  ASSERT_TRUE(WriteWholeFileText(store_, disabled));
  EXPECT_EQ(AddFirewallException(client), 0);
  EXPECT_EQ(Entries(), disabled + "1|" + client + "|QuarnelBeta\n");
}

// A path of over 300 characters and a path whose byte 0xC3 starts no valid UTF-8 sequence both
// return 1 and leave the store empty.
TEST_F(FirewallTest, PathThatDoesNotConvertChangesNothing) {
  std::string tooLong = "C:\\" + std::string(300, 'a') + "\\QuarnelBeta.exe";
  EXPECT_EQ(AddFirewallException(tooLong.c_str()), 1);
  EXPECT_EQ(AddFirewallException("C:\\bad \xC3\\QuarnelBeta.exe"), 1);  // not UTF-8
  EXPECT_EQ(Entries(), "");
}

TEST_F(FirewallTest, MissingFirewallIsAFailureResult) {
  // Only the NetFwMgr class is pointed at a file that does not exist, which is enough for a
  // negative result and no entry.
  WriteDefault(kClassKeys[0], dir_ + L"\\no_such_firewall.dll");
  EXPECT_LT(AddFirewallException("C:\\QuarnelBeta\\QuarnelBeta.exe"), 0);
  EXPECT_EQ(Entries(), "");
}

}  // namespace
