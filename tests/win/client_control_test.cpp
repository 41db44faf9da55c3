// Closing the running client and its HTTPS listener, against the stand-in
// fixtures in processes of their own. Times come from the tick count; a bound
// is checked only where it tells right from wrong on a loaded machine: that
// the 5 s (client) or 1 s (listener) limit was waited, that the client's
// wait was not sat out when there is nothing to wait for, and that every
// wait ends (kNoHang).
#include <windows.h>

#include <gtest/gtest.h>

#include "install/client_control.h"
#include "machine_support.h"

using namespace machine_test;

namespace {

const DWORD kQuitExitCode = 3;  // the stand-in's own exit after the request
const DWORD kNoHang = 30000;    // far above every limit: only a wait that never ends fails

class ClientControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDirectory(L"client");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(CopyFixture(L"v1\\QuarnelBeta.exe", dir_ + L"\\QuarnelBeta.exe"));
    ASSERT_TRUE(CopyFixture(L"listener\\QuarnelHttpsListener.exe", dir_ + L"\\QuarnelHttpsListener.exe"));
  }
  void TearDown() override {
    EndProcess(process_);
    RemoveTree(dir_);
  }
  // Starts a stand-in in the given mode and waits for its window.
  void StartStandIn(const wchar_t *exe, const wchar_t *variable, const wchar_t *mode, const char *windowClass) {
    process_ = Start(dir_ + L"\\" + exe, L"", variable, mode);
    ASSERT_NE(process_, nullptr);
    ASSERT_NE(WaitForWindow(windowClass, 20000), nullptr) << "the stand-in's window did not appear";
  }
  // Runs op and returns how long it took in milliseconds.
  template <typename Op>
  static DWORD Timed(Op op) {
    DWORD start = GetTickCount();
    op();
    return GetTickCount() - start;
  }

  std::wstring dir_;
  HANDLE process_ = nullptr;
};

TEST_F(ClientControlTest, NoClientWindowReturnsAtOnce) {
  ASSERT_FALSE(IsClientRunning());
  DWORD ms = Timed(CloseRunningClient);
  EXPECT_LT(ms, kClientReplyWaitMs) << "waited for a client that is not there";
  ms = Timed(CloseHttpsListener);
  EXPECT_LT(ms, kNoHang);
}

TEST_F(ClientControlTest, ClientThatQuitsIsNotTerminated) {
  StartStandIn(L"QuarnelBeta.exe", L"QN_CLIENT_MODE", L"quit", "QuarnelBetaMainWindow");
  EXPECT_TRUE(IsClientRunning());
  DWORD ms = Timed(CloseRunningClient);
  ASSERT_EQ(WaitForSingleObject(process_, 0), WAIT_OBJECT_0) << "the client still runs";
  EXPECT_EQ(ExitCodeOf(process_), kQuitExitCode) << "terminated instead of quitting";
  EXPECT_LT(ms, kNoHang);
  EXPECT_FALSE(IsClientRunning());
}

// A client that replies but stays, and one that never replies: both are
// terminated (exit code 0) once the 5 s reply or exit wait is over.
TEST_F(ClientControlTest, ClientThatStaysOrHangsIsTerminatedAfterFiveSeconds) {
  for (const wchar_t *mode : {L"stay", L"hang"}) {
    SCOPED_TRACE(Utf8(mode));
    StartStandIn(L"QuarnelBeta.exe", L"QN_CLIENT_MODE", mode, "QuarnelBetaMainWindow");
    DWORD ms = Timed(CloseRunningClient);
    ASSERT_EQ(WaitForSingleObject(process_, 0), WAIT_OBJECT_0) << "the client still runs";
    EXPECT_EQ(ExitCodeOf(process_), 0u);
    EXPECT_GE(ms, 4500u) << "terminated before the wait was over";
    EXPECT_LT(ms, kNoHang);
    EndProcess(process_);
    process_ = nullptr;
  }
}

TEST_F(ClientControlTest, ListenerIsTerminatedWhetherOrNotItReplied) {
  struct Case { const wchar_t *mode; DWORD minMs; } cases[] = {
      {L"reply", 0},    // replies at once: terminated without delay
      {L"hang", 900},   // never replies: terminated after the 1 s limit
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Utf8(c.mode));
    StartStandIn(L"QuarnelHttpsListener.exe", L"QN_LISTENER_MODE", c.mode, "QuarnelHttpsListener");
    DWORD ms = Timed(CloseHttpsListener);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LT(ms, kNoHang);
    // Terminated without a wait: it ends shortly after.
    ASSERT_EQ(WaitForSingleObject(process_, 5000), WAIT_OBJECT_0) << "the listener still runs";
    EXPECT_EQ(ExitCodeOf(process_), 0u);
    EndProcess(process_);
    process_ = nullptr;
  }
}

}  // namespace
