// Web-install attempts whose body breaks: automatic continuations while each
// brings new bytes, their countdown and count, the user's Retry continuing
// the kept file, cancelling, and that a file short of its announced length
// is never checked or started.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/result_codes.h"
#include "payload_test_bodies.h"
#include "report/result_message.h"
#include "txn_fake_system.h"
#include "ui/progress_window_state.h"
#include "web/web_attempt.h"

using namespace payload_test;

namespace {

// The record the run would share with the progress window.
RunProgress g_progress;

// Runs RunWebAttempt against scripted file and download callbacks that reach the fixture only
// through the globals g_fake, g_files and g_progress. Continuing plays one Step per download call:
// it logs the offset it continues from, writes the file to the step's byte count and returns the
// step's result. Sleep wraps the fake system's sleep, logs one "wait" per countdown, records the
// countdown shown at its start, and can set abortRequested to cancel. Each test compares the exact
// log of create, open, download, check and start. Passing a WebResumeState keeps the partial file
// between calls for the user's Retry; without one it is dropped when the call ends.
const char kDir[] = "C:\\Users\\u\\AppData\\Roaming\\QuarnelBeta";
const char kFile[] = "C:\\Users\\u\\AppData\\Roaming\\QuarnelBeta\\QnWebInst0.exe";
// Set as the announced length on every fresh start; Hold accepts the file only when it holds
// Image(kTotal).
const uint32_t kTotal = 40;

// One download: what the file holds afterwards and the result. A download
// that starts the file anew (restart) empties it first.
struct Step {
  // Returned unchanged by Continuing as that download's result.
  int result;
  uint32_t bytes;  // the file's bytes after the call
  // The step starts from 0 even when the record is resumable, emptying the file first.
  bool whole = false;
  // Copied into the record on a fresh start; an empty one leaves nothing to continue.
  const char *validator = "\"v1\"";
};

struct Fake {
  FakeSystem *fs;
  std::vector<Step> steps;
  size_t next = 0;
  std::vector<std::string> log;  // "create", "open", "download from N", "check", "start"
  // Sleep sets abortRequested when its count reaches this; UINT32_MAX is never reached in these
  // tests.
  uint32_t abortAfterSleeps = UINT32_MAX;
  uint32_t sleeps = 0;
  std::vector<uint32_t> waits;  // the countdown at the start of every wait
};

Fake *g_fake;
const SystemOps *g_files;

// A valid executable's start: every prefix of it starts with "MZ".
std::string Image(uint32_t n) { return std::string("MZ" + std::string(kTotal, 'x')).substr(0, n); }

// Empties the file and returns the fake as a non-null handle.
void *Create(const WChar *) {
  g_fake->log.push_back("create");
  g_fake->fs->AddFile(kFile, "");
  return g_fake;
}

// Returns null once the kept file is gone, and the run then creates it anew.
void *Open(const WChar *) {
  g_fake->log.push_back("open");
  return g_fake->fs->Exists(kFile) ? g_fake : nullptr;
}

void Close(void *) {}

// The attempt must only use downloadContinuing.
int Plain(RunProgress *, const char *, void *) {
  ADD_FAILURE() << "the continuing download is used";
  return 0;
}

int Continuing(RunProgress *, const char *, void *, PartialDownload *partial) {
  const Step &s = g_fake->steps.at(g_fake->next++);
  // Continues from the recorded bytes only when resumable and not answered whole.
  uint32_t from = CanResume(*partial) && !s.whole ? partial->bytesWritten : 0;
  g_fake->log.push_back("download from " + std::to_string(from));
  // When continuing, the file must hold exactly the recorded bytes. From 0 the check compares the
  // size with itself.
  EXPECT_EQ(g_fake->fs->Content(kFile).size(), from == 0 ? g_fake->fs->Content(kFile).size() : from);
  // A fresh start clears the old record and stores this step's total and validator.
  if (from == 0) {
    ForgetPartial(partial);
    partial->total = kTotal;
    strcpy(partial->validator, s.validator);
  }
  partial->bytesWritten = s.bytes;
  g_fake->fs->AddFile(kFile, Image(s.bytes));
  return s.result;
}

bool Hold(const WChar *, void **hold) {
  g_fake->log.push_back("check");
  // Fails the test if a short or wrong file is ever checked.
  EXPECT_EQ(g_fake->fs->Content(kFile), Image(kTotal)) << "only the whole file is checked";
  *hold = nullptr;
  return true;
}

void Nothing() {}
void KeepMutex(void **) {}
bool Start(const char *, const char *, void **process) {
  g_fake->log.push_back("start");
  *process = g_fake;
  return true;
}
uint32_t Exit(void *) { return 0; }
uint32_t Tick() { return 0; }

void Sleep(uint32_t ms) {
  g_files->sleepMs(ms);
  // The first sleep of a wait shows its whole countdown.
  if (g_fake->log.back() != "wait") {
    g_fake->log.push_back("wait");
    g_fake->waits.push_back(ReadDownloadProgress(g_progress).retryCountdown);
  }
  if (++g_fake->sleeps == g_fake->abortAfterSleeps) g_progress.abortRequested = true;
}

// download is Plain, so any use of the non-continuing path fails the test.
const WebSystemOps kOps = {
    .createFile = Create,
    .closeFile = Close,
    .download = Plain,
    .holdTrustedInstaller = Hold,
    .releaseInteractiveMutex = KeepMutex,
    .startProcess = Start,
    .hideProgressWindow = Nothing,
    .waitForExit = Exit,
    .tickCount = Tick,
    .openFile = Open,
    .downloadContinuing = Continuing,
};

class WebResume : public ::testing::Test {
 protected:
  void SetUp() override {
    g_progress.abortRequested = false;
    g_progress.report = qn::WebInstallerResult1Message();
    body = LzmaBody(AddressList({"http://127.0.0.1/a.exe"}), 1);
    Fresh();
  }
  void TearDown() override {
    g_progress.abortRequested = false;
    DropKeptDownload(&state, g_files);
  }
  // A file kept by the previous case is dropped before the fake system is replaced, because
  // DropKeptDownload acts through g_files. The copied ops get this Sleep so every wait is logged.
  void Fresh() {
    if (state.path) DropKeptDownload(&state, g_files);
    fs = FakeSystem();
    g_files = fs.Ops();
    files = *g_files;
    files.sleepMs = Sleep;
    fake = Fake();
    fake.fs = &fs;
    g_fake = &fake;
    state = WebResumeState{};
    g_progress.abortRequested = false;
  }
  // With keepBetweenCalls false no state is passed, so nothing outlives the call.
  int Run(bool keepBetweenCalls = true) {
    WebAttemptInput in = {body.data(), static_cast<uint32_t>(body.size()), nullptr, kDir, nullptr, nullptr,
                          keepBetweenCalls ? &state : nullptr};
    in.progress = &g_progress;
    return RunWebAttempt(in, &files, &kOps);
  }

  FakeSystem fs;
  Fake fake;
  SystemOps files;
  Bytes body;
  WebResumeState state = {};
};

}  // namespace

// Progress means ending above the previous byte count. Going from 30 to 10 after a whole restart
// ends the call, while 10 to 30 goes on. Every countdown starts at 10.
TEST_F(WebResume, BrokenBodiesAreContinuedWhileTheyBringBytes) {
  struct Case {
    const char *what;
    std::vector<Step> steps;
    int result;
    int64_t retries;
    std::vector<std::string> log;
  } cases[] = {
      {"cut four times, then complete",
       {{50, 8}, {54, 16}, {50, 24}, {50, 32}, {0, 40}},
       0,
       4,
       {"create", "download from 0", "wait", "open", "download from 8", "wait", "open", "download from 16", "wait",
        "open", "download from 24", "wait", "open", "download from 32", "check", "start"}},
      {"a continuation that brings nothing ends the call",
       {{50, 8}, {50, 8}},
       50,
       1,
       {"create", "download from 0", "wait", "open", "download from 8"}},
      {"restarted whole and cut earlier: no progress",
       {{50, 30}, {50, 10, true}},
       50,
       1,
       {"create", "download from 0", "wait", "open", "download from 0"}},
      {"restarted whole and cut later: progress",
       {{50, 10}, {50, 30, true}, {0, 40}},
       0,
       2,
       {"create", "download from 0", "wait", "open", "download from 0", "wait", "open", "download from 30", "check",
        "start"}},
      {"no validator: not continued", {{50, 8, false, ""}}, 50, 0, {"create", "download from 0"}},
      {"a failed write is not continued", {{11, 8}}, 11, 0, {"create", "download from 0"}},
      {"an unreachable address still counts with the continuations",
       {{50, 8}, {52, 8}, {0, 40}},
       0,
       2,
       {"create", "download from 0", "wait", "open", "download from 8", "wait", "open", "download from 8", "check",
        "start"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    fake.steps = c.steps;
    EXPECT_EQ(Run(false), c.result);
    EXPECT_EQ(fake.log, c.log);
    EXPECT_EQ(g_progress.report.downloadRetries, c.retries);
    EXPECT_EQ(fake.waits, std::vector<uint32_t>(fake.waits.size(), 10));
    EXPECT_FALSE(fs.Exists(kFile)) << "without a record of the run nothing is kept";
  }
}

// Only 11 of the 12 steps run, the first download plus ten continuations, leaving 11*3 = 33 bytes
// kept.
TEST_F(WebResume, AtMostTenContinuationsInARun) {
  // A valid executable prefix that never reaches its announced length is
  // never checked nor started, however often it grows.
  for (uint32_t n = 1; n <= 12; n++) fake.steps.push_back({50, n * 3});
  EXPECT_EQ(Run(), kResultNoConnection);
  EXPECT_EQ(g_progress.report.downloadRetries, 10);
  EXPECT_EQ(fake.next, 11u);
  EXPECT_EQ(fs.Content(kFile), Image(33)) << "kept for the user's Retry";
  // The Retry continues it once more only when the run has continuations
  // left: it has none, so the body is fetched once and the call ends.
  EXPECT_EQ(Run(), kResultNoConnection);
  EXPECT_EQ(fake.log.back(), "download from 33");
  // The Retry is a new run, so its count starts again at 0.
  EXPECT_EQ(g_progress.report.downloadRetries, 0);
  for (const std::string &entry : fake.log) EXPECT_NE(entry, "check");
  DropKeptDownload(&state, g_files);
  EXPECT_FALSE(fs.Exists(kFile)) << "deleted when the run gives up";
  EXPECT_EQ(state.path, nullptr);
}

TEST_F(WebResume, TheUsersRetryContinuesTheKeptFile) {
  fake.steps = {{50, 8}, {50, 8}, {0, kTotal}};
  EXPECT_EQ(Run(), kResultNoConnection);
  EXPECT_EQ(fs.Content(kFile), Image(8));
  EXPECT_EQ(Run(), 0);
  // The Retry opens the kept file and continues at once, with no countdown first.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"create", "download from 0", "wait", "open", "download from 8", "open",
                                                "download from 8", "check", "start"}));
  EXPECT_FALSE(fs.Exists(kFile)) << "deleted after the installer ran";
  EXPECT_EQ(state.path, nullptr);
}

TEST_F(WebResume, AKeptFileThatVanishedIsStartedAgain) {
  fake.steps = {{50, 8}, {50, 8}, {0, kTotal}};
  EXPECT_EQ(Run(), kResultNoConnection);
  fs.nodes.clear();
  EXPECT_EQ(Run(), 0);
  // Log entries 0 to 4 come from the first run. Then the failed open, a create, a download from 0,
  // the check and the start make 10.
  EXPECT_EQ(fake.log.size(), 10u);
  EXPECT_EQ(fake.log[5], "open");
  EXPECT_EQ(fake.log[6], "create");
  EXPECT_EQ(fake.log[7], "download from 0");
}

TEST_F(WebResume, CancelDuringTheCountdownDeletesThePartialFile) {
  fake.steps = {{50, 8}, {0, kTotal}};
  // The cancel lands during the countdown after the first cut, before any continuation runs.
  fake.abortAfterSleeps = 2;
  EXPECT_EQ(Run(), kResultCancelled);
  EXPECT_EQ(fake.sleeps, 2u);
  EXPECT_FALSE(fs.Exists(kFile));
  EXPECT_EQ(state.path, nullptr);
  EXPECT_FALSE(CanResume(state.partial));
}
