// Starting the installed client: the command lines that the stand-in client
// logs, byte for byte, with and without forwarded arguments.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/run_state.h"
#include "install/client_control.h"
#include "machine_support.h"

using namespace machine_test;

namespace {

class ClientLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDirectory(L"launch \xE9");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(CopyFixture(L"v1\\QuarnelBeta.exe", dir_ + L"\\QuarnelBeta.exe"));
    // The installer's environment reaches the client: the stand-in logs and
    // ends at once.
    SetEnvironmentVariableW(L"QN_CLIENT_MODE", L"exit");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"QN_CLIENT_MODE", nullptr);
    RemoveTree(dir_);
  }
  // The log once it has the given number of lines (or after 20 s).
  std::string LogWithLines(size_t lines) {
    std::string log;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 20000; Sleep(50)) {
      log = ReadWholeFile(dir_ + L"\\QuarnelBeta.log");
      size_t count = 0;
      for (char c : log) count += c == '\n';
      if (count >= lines) break;
    }
    return log;
  }
  std::string DirUtf8() const { return Utf8(dir_); }

  std::wstring dir_;
  RunState state_ = {};  // the forwarded arguments of each case
};

TEST_F(ClientLaunchTest, CommandLinesAsTheClientSeesThem) {
  char mu[] = " \"/mu\" \"x\" \"/portable\"";
  char tail[] = " \"-Installer_Name\" \"Setup_\xC3\xA9.exe\" \"foo\"";
  struct Case { char *head; const char *words; char *tail; const char *line; } cases[] = {
      {nullptr, nullptr, nullptr, "QuarnelBeta.exe"},
      {nullptr, " /UPDATECOMPLETE", nullptr, "QuarnelBeta.exe /UPDATECOMPLETE"},
      {mu, nullptr, tail, "QuarnelBeta.exe \"/mu\" \"x\" \"/portable\" \"-Installer_Name\" \"Setup_\xC3\xA9.exe\" \"foo\""},
      {mu, " /UPDATECOMPLETE", tail,
       "QuarnelBeta.exe \"/mu\" \"x\" \"/portable\" /UPDATECOMPLETE \"-Installer_Name\" \"Setup_\xC3\xA9.exe\" \"foo\""},
  };
  std::string expected;
  size_t lines = 0;
  for (const auto &c : cases) {
    state_.forwardArgsHead = c.head;
    state_.forwardArgsTail = c.tail;
    ASSERT_TRUE(LaunchClient(&state_, DirUtf8().c_str(), c.words)) << c.line;
    expected += std::string(c.line) + "\n";
    // One start at a time, so that the lines keep their order.
    ASSERT_EQ(LogWithLines(++lines), expected);
  }
}

TEST_F(ClientLaunchTest, UpdateErrorCarriesTheCode) {
  char head[] = " \"/mu\" \"a b\"";
  char tail[] = " \"x\"";
  std::string client = DirUtf8() + "\\QuarnelBeta.exe";
  ASSERT_TRUE(LaunchClientUpdateError(&state_, client.c_str(), 14));
  ASSERT_EQ(LogWithLines(1), "QuarnelBeta.exe /UPDATE_ERR 14\n");
  state_.forwardArgsHead = head;
  state_.forwardArgsTail = tail;
  ASSERT_TRUE(LaunchClientUpdateError(&state_, client.c_str(), 17));
  EXPECT_EQ(LogWithLines(2), "QuarnelBeta.exe /UPDATE_ERR 14\nQuarnelBeta.exe \"/mu\" \"a b\" /UPDATE_ERR 17 \"x\"\n");
}

TEST_F(ClientLaunchTest, MissingClientIsReportedAsNotStarted) {
  std::wstring empty = MakeScratchDirectory(L"noclient");
  EXPECT_FALSE(LaunchClient(&state_, Utf8(empty).c_str(), nullptr));
  EXPECT_FALSE(LaunchClientUpdateError(&state_, (Utf8(empty) + "\\QuarnelBeta.exe").c_str(), 17));
  RemoveTree(empty);
}

}  // namespace
