// The uninstall entry and the URL protocol keys, read back from the real
// registry of the test's prefix by name, type and data.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "build_config.h"
#include "common/run_state.h"
#include "install/product_version.h"
#include "install/registration.h"
#include "machine_support.h"

using namespace machine_test;

namespace {

// Each test removes these keys before and after it runs, so no test sees another's leftovers.
const wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuarnelBeta";
const wchar_t kClassesKey[] = L"Software\\Classes\\QuarnelBeta";
// A directory with characters outside ASCII and outside Latin-1.
const char kDirectory[] = "C:\\Users\\Test\\AppData\\Roaming\\Qu\xC3\xA4rnel \xCE\xA9\\QuarnelBeta";

// One registry value as read back. The fields that do not apply to its type stay at their
// defaults.
struct Value {
  DWORD type;
  std::wstring text;  // REG_SZ without its terminator
  DWORD number;       // REG_DWORD
  DWORD bytes;        // data size as stored
};

// Every value of the key by name; empty when the key does not exist.
std::map<std::wstring, Value> ReadKey(HKEY root, const wchar_t *path) {
  std::map<std::wstring, Value> values;
  HKEY key;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    BYTE data[4096];
    DWORD nameLength = 256, size = sizeof data, type = 0;
    // Stops at the first unsuccessful call, which is normally the end of the values.
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    Value v = {type, L"", 0, size};
    // The size is in bytes, so dividing by two gives the character count. One trailing terminator
    // is dropped just after, and bytes keeps the stored size so that a doubled terminator can
    // still be detected.
    if (type == REG_SZ) v.text.assign(reinterpret_cast<wchar_t *>(data), size / sizeof(wchar_t));
    if (!v.text.empty() && v.text.back() == L'\0') v.text.pop_back();
    // Read only when exactly four bytes are stored.
    if (type == REG_DWORD && size == 4) v.number = *reinterpret_cast<DWORD *>(data);
    values[std::wstring(name, nameLength)] = v;
  }
  RegCloseKey(key);
  return values;
}

bool KeyPresent(HKEY root, const wchar_t *path) {
  HKEY key;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void DeleteKeyTree(HKEY root, const std::wstring &path) {
  HKEY key;
  // Subkeys are deleted first because RegDeleteKeyW refuses a key that has any.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    wchar_t child[256];
    DWORD length = 256;
    // Index 0 is read each time because deleting a child shifts the rest down. The length is reset
    // because each call overwrites it with the name length.
    while (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      DeleteKeyTree(root, path + L"\\" + child);
      length = 256;
    }
    RegCloseKey(key);
  }
  // Also called when the key is absent, in which case it has no effect.
  RegDeleteKeyW(root, path.c_str());
}

std::wstring Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t text[16];
  // Eight digits: the four-digit year, then the month and day with two digits each.
  wsprintfW(text, L"%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
  return text;
}

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeleteKeyTree(HKEY_CURRENT_USER, kUninstallKey);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallKey);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kClassesKey);
  }
  void TearDown() override {
    DeleteKeyTree(HKEY_CURRENT_USER, kUninstallKey);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kUninstallKey);
    DeleteKeyTree(HKEY_LOCAL_MACHINE, kClassesKey);
  }

  // Checks the complete entry under root for kDirectory; version null: the
  // two version values must be absent.
  static void ExpectEntry(HKEY root, const char *version) {
    // The text values are expected to be REG_SZ, and their stored size counts exactly one
    // terminator: "QuarnelBeta" has 11 characters, so 24 bytes.
    std::map<std::wstring, Value> values = ReadKey(root, kUninstallKey);
    std::wstring dir = Wide(kDirectory);
    std::wstring client = dir + L"\\QuarnelBeta.exe";
    struct Text { const wchar_t *name; std::wstring data; } texts[] = {
        {L"DisplayIcon", client},
        {L"DisplayName", L"QuarnelBeta"},
        {L"InstallLocation", dir},
        {L"Publisher", L"Quarnel AB"},
        {L"UninstallString", L"\"" + client + L"\" /uninstall"},
        {L"URLInfoAbout", Wide(QN_WEB_SITE)},
        {L"DisplayVersion", version ? Wide(version) : L""},
        {L"Version", version ? Wide(version) : L""},
    };
    size_t expectedCount = 0;
    for (const auto &t : texts) {
      // When there is no own version, the two version values must be absent rather than empty.
      bool isVersion = t.name == std::wstring(L"DisplayVersion") || t.name == std::wstring(L"Version");
      if (isVersion && !version) {
        EXPECT_EQ(values.count(t.name), 0u) << Utf8(t.name) << " written without an own version";
        continue;
      }
      ++expectedCount;
      ASSERT_EQ(values.count(t.name), 1u) << Utf8(t.name);
      const Value &v = values[t.name];
      EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ)) << Utf8(t.name);
      EXPECT_EQ(v.text, t.data) << Utf8(t.name);
      EXPECT_EQ(v.bytes, (t.data.size() + 1) * sizeof(wchar_t)) << Utf8(t.name) << ": terminator counted once";
    }
    for (const wchar_t *name : {L"NoModify", L"NoRepair"}) {
      ++expectedCount;
      ASSERT_EQ(values.count(name), 1u) << Utf8(name);
      EXPECT_EQ(values[name].type, static_cast<DWORD>(REG_DWORD));
      EXPECT_EQ(values[name].number, 1u);
    }
    // InstallDate is counted apart because its expected text is computed at check time.
    ++expectedCount;
    ASSERT_EQ(values.count(L"InstallDate"), 1u);
    const Value &date = values[L"InstallDate"];
    EXPECT_EQ(date.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(date.text.size(), 8u);
    EXPECT_EQ(date.text, Today());  // (a run across midnight would see the next day)
    // Every checked value has been counted, so any extra value makes the sizes differ.
    EXPECT_EQ(values.size(), expectedCount) << "values beyond the entry's";
  }

  // Zero-initialized, so every option not set by a test is off.
  RunState state_ = {};
};

TEST_F(RegistrationTest, PerUserEntryHasEveryValueAndASecondRunReplacesThem) {
  state_.options.programFiles = false;
  // The second run must leave the same set of values, neither adding to them nor duplicating them.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_TRUE(RegisterUninstallEntry(&state_, kDirectory));
    // The version values are expected only when GetOwnVersion returns one for this process.
    ExpectEntry(HKEY_CURRENT_USER, GetOwnVersion());
    EXPECT_FALSE(KeyPresent(HKEY_LOCAL_MACHINE, kUninstallKey));
  }
}

TEST_F(RegistrationTest, PortableEntryIsPerUser) {
  state_.options.programFiles = false;
  state_.options.portable = true;
  EXPECT_TRUE(RegisterUninstallEntry(&state_, kDirectory));
  ExpectEntry(HKEY_CURRENT_USER, GetOwnVersion());
}

// When only the machine-wide key exists, the call reports success, creates no per-user entry, and
// leaves the machine key without values.
TEST_F(RegistrationTest, MachineWideEntrySuppressesThePerUserOne) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  state_.options.programFiles = false;
  EXPECT_TRUE(RegisterUninstallEntry(&state_, kDirectory)) << "reported as success";
  EXPECT_FALSE(KeyPresent(HKEY_CURRENT_USER, kUninstallKey));
  EXPECT_TRUE(ReadKey(HKEY_LOCAL_MACHINE, kUninstallKey).empty()) << "the machine-wide key was written";
}

TEST_F(RegistrationTest, ProgramFilesWritesMachineWideEvenBesideAPerUserEntry) {
  state_.options.programFiles = false;
  // A per-user entry is made first, pointing at C:\old, to show that a program-files run does not
  // touch it.
  ASSERT_TRUE(RegisterUninstallEntry(&state_, "C:\\old"));
  state_.options.programFiles = true;
  EXPECT_TRUE(RegisterUninstallEntry(&state_, kDirectory));
  ExpectEntry(HKEY_LOCAL_MACHINE, GetOwnVersion());
  EXPECT_EQ(ReadKey(HKEY_CURRENT_USER, kUninstallKey)[L"InstallLocation"].text, L"C:\\old") << "per-user entry changed";
}

// A process with a version resource of its own writes both version values.
TEST_F(RegistrationTest, VersionValuesWhenTheOwnVersionReads) {
  std::string output;
  std::wstring probe = FixturePath(L"probe\\machine_probe.exe");
  // The probe registers from its own process, so the version comes from its version resource. Its
  // output reports the return value.
  ASSERT_EQ(RunProgram(probe, L"register \"" + Wide(kDirectory) + L"\"", &output), 0);
  EXPECT_EQ(output, "result=1\n");
  ExpectEntry(HKEY_CURRENT_USER, "1.5.0.1.gabcdef0");
  ASSERT_EQ(RunProgram(probe, L"register \"" + Wide(kDirectory) + L"\" --program-files", &output), 0);
  EXPECT_EQ(output, "result=1\n");
  ExpectEntry(HKEY_LOCAL_MACHINE, "1.5.0.1.gabcdef0");
}

// Run twice so that the second registration is shown to replace the keys instead of adding to
// them.
TEST_F(RegistrationTest, UrlProtocolKeys) {
  std::wstring launcher = Wide(kDirectory) + L"\\QuarnelBetaLauncher.exe";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_TRUE(RegisterUrlProtocol(kDirectory));
    auto root = ReadKey(HKEY_LOCAL_MACHINE, kClassesKey);
    ASSERT_EQ(root.size(), 1u);
    ASSERT_EQ(root.count(L"URL Protocol"), 1u);
    EXPECT_EQ(root[L"URL Protocol"].type, static_cast<DWORD>(REG_SZ));
    // Two bytes: an empty text with only its terminator.
    EXPECT_EQ(root[L"URL Protocol"].bytes, 2u) << "empty text: the terminator only";
    auto icon = ReadKey(HKEY_LOCAL_MACHINE, (std::wstring(kClassesKey) + L"\\DefaultIcon").c_str());
    ASSERT_EQ(icon.size(), 1u);
    EXPECT_EQ(icon[L""].type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(icon[L""].text, L"\"" + launcher + L"\",0");
    auto command = ReadKey(HKEY_LOCAL_MACHINE, (std::wstring(kClassesKey) + L"\\shell\\open\\command").c_str());
    ASSERT_EQ(command.size(), 1u);
    EXPECT_EQ(command[L""].type, static_cast<DWORD>(REG_SZ));
    // The shell places the URI in place of %1.
    EXPECT_EQ(command[L""].text, L"\"" + launcher + L"\" /uri %1");
  }
}

}  // namespace
