// ProductVersion of the stand-in client variants, read as the installer
// reads it, and the installed-version answer of a process with a version of
// its own (the machine probe, ProductVersion 1.5.0.1.gabcdef0).
#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "install/product_version.h"
#include "machine_support.h"

using namespace machine_test;

namespace {

TEST(ProductVersion, FirstTranslationOfTheVersionResource) {
  std::wstring dir = MakeScratchDirectory(L"version");
  ASSERT_TRUE(WriteWholeFileText(dir + L"\\plain.txt", "no resource here"));
  struct Case { std::wstring path; const char *version; } cases[] = {
      {FixturePath(L"v1\\QuarnelBeta.exe"), "1.0.0.1093.gabc"},
      {FixturePath(L"v2\\QuarnelBeta.exe"), "2.0.0.5.g1234567"},
      {FixturePath(L"twolang\\QuarnelBeta.exe"), "1.1.0.0.gfirst"},  // not the block that stands first
      {FixturePath(L"nopv\\QuarnelBeta.exe"), nullptr},  // only the second translation has one
      {FixturePath(L"noversion\\QuarnelBeta.exe"), nullptr},
      {dir + L"\\plain.txt", nullptr},
      {dir + L"\\missing.exe", nullptr},
  };
  for (const auto &c : cases) {
    char *version = ReadProductVersion(Utf8(c.path).c_str());
    if (c.version != nullptr) {
      EXPECT_STREQ(version, c.version) << Utf8(c.path);
    } else {
      EXPECT_EQ(version, nullptr) << Utf8(c.path) << " gave " << version;
    }
    free(version);
  }
  RemoveTree(dir);
}

TEST(ProductVersion, InstalledSameOrNewerThanTheOwnVersion) {
  std::wstring probe = FixturePath(L"probe\\machine_probe.exe");
  std::string output;
  ASSERT_EQ(RunProgram(probe, L"own-version", &output), 0);
  ASSERT_EQ(output, "own=1.5.0.1.gabcdef0\n");
  struct Case { const wchar_t *client; const char *answer; } cases[] = {
      {L"v1\\QuarnelBeta.exe", "answer=0\n"},         // 1.0.0.1093 is older
      {L"v2\\QuarnelBeta.exe", "answer=1\n"},         // 2.0.0.5 is newer
      {L"probe\\machine_probe.exe", "answer=1\n"},    // the same text
      {L"noversion\\QuarnelBeta.exe", "answer=0\n"},  // nothing to compare
      {nullptr, "answer=0\n"},                        // no QuarnelBeta.exe at all
  };
  for (const auto &c : cases) {
    std::wstring dir = MakeScratchDirectory(L"installed");
    if (c.client) {
      ASSERT_TRUE(CopyFixture(c.client, dir + L"\\QuarnelBeta.exe"));
    }
    ASSERT_EQ(RunProgram(probe, L"same-or-newer \"" + dir + L"\"", &output), 0);
    EXPECT_EQ(output, c.answer) << (c.client ? Utf8(c.client) : "no client");
    RemoveTree(dir);
  }
}

TEST(ProductVersion, OwnVersionIsTheRunningImagesAndAbsentWithoutOne) {
  // A program with a version resource (the machine probe) reports what its
  // file holds.
  std::wstring probe = FixturePath(L"probe\\machine_probe.exe");
  char *probeVersion = ReadProductVersion(Utf8(probe).c_str());
  ASSERT_NE(probeVersion, nullptr);
  std::string output;
  ASSERT_EQ(RunProgram(probe, L"own-version", &output), 0);
  EXPECT_EQ(output, std::string("own=") + probeVersion + "\n");
  free(probeVersion);

  // This test program has none: no own version, and then nothing counts as
  // installed, not even a newer client.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  char *selfVersion = ReadProductVersion(Utf8(self).c_str());
  ASSERT_EQ(selfVersion, nullptr) << "the test program was given a version resource";
  EXPECT_EQ(GetOwnVersion(), nullptr);
  std::wstring dir = MakeScratchDirectory(L"noown");
  ASSERT_TRUE(CopyFixture(L"v2\\QuarnelBeta.exe", dir + L"\\QuarnelBeta.exe"));
  EXPECT_FALSE(IsInstalledSameOrNewer(Utf8(dir).c_str()));
  RemoveTree(dir);
}

}  // namespace
