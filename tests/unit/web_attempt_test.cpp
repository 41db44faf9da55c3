// One web-install attempt against an in-memory file system: the address, the
// file name, the retry schedule with its countdown, cancelling, the signature
// gate, the downloaded installer's command line and exit code, and which
// paths delete the downloaded file.
#include <gtest/gtest.h>

#include <algorithm>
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

// Each downloaded installer is named QnWebInst<n>.exe inside this folder.
const char kDir[] = "C:\\Users\\u\\AppData\\Roaming\\QuarnelBeta";

// The web side of the attempt: scripted download results, a log of calls.
struct FakeWeb {
  FakeSystem *fs = nullptr;
  // Download takes results by index and clamps at the last one, so {52} makes every download fail
  // with 52; an empty list makes every download succeed.
  std::vector<int> downloads;           // results in order; the last repeats
  std::string body = "MZ installer";    // written by a download that returns 0
  bool createFails = false;
  // Lets the first create succeed and fails each later one, so the first attempt's file is left
  // behind.
  bool createFailsAfterFirst = false;
  // When false, Hold refuses the file and no hold handle is made.
  bool trusted = true;
  bool startFails = false;
  uint32_t exitCode = 0;
  // Compared with the zero-based download index; the abort is raised after that download has
  // returned its result.
  int abortAtDownload = -1;             // this download sets g_progress.abortRequested
  // Compared with the running count of sleeps; the abort is raised after the Nth one-second sleep.
  uint32_t abortAfterSleeps = UINT32_MAX;
  // Tick adds 10 and WaitExit adds 5000. With one tick before the start and one after the wait,
  // the run measures 1010 to 6020, which is the 5010 ms the success test expects.
  uint32_t clock = 1000;
  std::vector<std::string> log;
  // Read after each sleep, this shows the countdown the window would display during that second.
  std::vector<uint32_t> countdowns;     // g_progress.retryCountdown after every sleep
  std::vector<bool> downloadingAtSleep;
  std::vector<uint32_t> countdownAtDownload;
  // openHolds must be exactly 1 when Start runs and falls back to 0 when the hold is released.
  int creates = 0, downloadCount = 0, holds = 0, openHolds = 0;
};

FakeWeb *g_web;
const SystemOps *g_files;
uint32_t g_sleeps;

// Fails the test if the UTF-16 path does not convert into the 1024-byte buffer.
std::string Narrow(const WChar *path) {
  char out[1024];
  EXPECT_GE(Utf16ToUtf8(path, out, sizeof out), 0);
  return out;
}

std::string Leaf(const std::string &path) { return path.substr(path.rfind('\\') + 1); }

// On success the handle is a heap string holding the path; Download writes the body through it and
// CloseFile deletes it. A locked existing file, or a scripted failure, gives a null handle.
void *CreateFile(const WChar *path) {
  std::string p = Narrow(path);
  g_web->log.push_back("create " + Leaf(p));
  bool fail = g_web->createFails || (g_web->createFailsAfterFirst && g_web->creates > 0);
  g_web->creates++;
  // The create is counted even when it fails, which the create-failure tests depend on.
  if (fail || g_web->fs->Locked(p)) return nullptr;
  g_web->fs->AddFile(p, "");
  return new std::string(p);
}

// The same function closes download files and Hold's handles, telling them apart by the string
// "hold" and logging them differently.
void CloseFile(void *file) {
  if (!file) return;
  std::string *p = static_cast<std::string *>(file);
  if (*p == "hold") {
    g_web->log.push_back("release check hold");
    g_web->openHolds--;
  } else {
    g_web->log.push_back("close");
  }
  delete p;
}

int Download(RunProgress *, const char *address, void *file) {
  int index = g_web->downloadCount++;
  // The countdown is recorded on entry, so the retry tests can check it is 0 while a download
  // runs.
  g_web->countdownAtDownload.push_back(ReadDownloadProgress(g_progress).retryCountdown);
  int result = g_web->downloads.empty() ? 0
               : g_web->downloads[std::min<size_t>(index, g_web->downloads.size() - 1)];
  g_web->log.push_back(std::string("download ") + address + " -> " + std::to_string(result));
  // Only a successful download fills the file with the body.
  if (result == 0) g_web->fs->AddFile(*static_cast<std::string *>(file), g_web->body);
  if (index == g_web->abortAtDownload) g_progress.abortRequested = true;
  return result;
}

bool Hold(const WChar *path, void **hold) {
  g_web->log.push_back("check " + Leaf(Narrow(path)));
  g_web->holds++;
  if (!g_web->trusted) return false;
  *hold = new std::string("hold");
  g_web->openHolds++;
  return true;
}

void ReleaseMutex(void **) { g_web->log.push_back("release mutex"); }

// The failure is recorded without stopping, so the attempt also goes on to its start-failure path.
bool Start(const char *application, const char *commandLine, void **process) {
  g_web->log.push_back(std::string("start ") + Leaf(application) + " [" + commandLine + "]");
  if (g_web->openHolds != 1) ADD_FAILURE() << "the checked file must stay held until the start";
  if (g_web->startFails) return false;
  *process = g_web;
  return true;
}

void Hide() { g_web->log.push_back("hide window"); }

uint32_t WaitExit(void *process) {
  EXPECT_EQ(process, g_web);
  g_web->log.push_back("wait");
  g_web->clock += 5000;
  return g_web->exitCode;
}

uint32_t Tick() { return g_web->clock += 10; }

// Calls the file system's own sleep so fs.sleeps still logs each duration, then records what the
// window would show.
void Sleep(uint32_t ms) {
  g_files->sleepMs(ms);
  g_web->countdowns.push_back(ReadDownloadProgress(g_progress).retryCountdown);
  g_web->downloadingAtSleep.push_back(ReadDownloadProgress(g_progress).downloading);
  if (++g_sleeps == g_web->abortAfterSleeps) g_progress.abortRequested = true;
}

const WebSystemOps kWebOps = {
    .createFile = CreateFile,
    .closeFile = CloseFile,
    .download = Download,
    .holdTrustedInstaller = Hold,
    .releaseInteractiveMutex = ReleaseMutex,
    .startProcess = Start,
    .hideProgressWindow = Hide,
    .waitForExit = WaitExit,
    .tickCount = Tick,
};

class WebAttempt : public ::testing::Test {
 protected:
  // downloadRetries starts at 99, so the tests can see the attempt reset it before counting.
  void SetUp() override {
    g_progress.abortRequested = false;
    g_progress.downloadPhaseOver = false;
    g_progress.retryCountdown = 0;
    g_progress.downloading = true;
    g_progress.report = qn::WebInstallerResult1Message();
    g_progress.report.downloadRetries = 99;
    g_web = &web;
    Fresh();
    body = LzmaBody(AddressList({"http://127.0.0.1/a.exe", "http://127.0.0.1/b.exe"}), 1);
  }
  // Leaves no pending abort for the next test.
  void TearDown() override { g_progress.abortRequested = false; }

  // A new file system and web side, for the next case of a table.
  void Fresh() {
    fs = FakeSystem();
    g_files = fs.Ops();
    files = *g_files;
    // Only sleeping is replaced; every other file operation is the in-memory file system's own.
    files.sleepMs = Sleep;
    g_sleeps = 0;
    web = FakeWeb();
    web.fs = &fs;
    g_progress.abortRequested = false;
    g_progress.downloadPhaseOver = false;
    g_progress.retryCountdown = 0;
  }

  // Each argument may be null; the head and tail strings surround /webinstall on the installer's
  // command line.
  int Run(const char *url = nullptr, const char *head = nullptr, const char *tail = nullptr) {
    WebAttemptInput in = {body.data(), static_cast<uint32_t>(body.size()), url, kDir, head, tail};
    in.progress = &g_progress;
    return RunWebAttempt(in, &files, &kWebOps);
  }
  std::string File(int n) { return std::string(kDir) + "\\QnWebInst" + std::to_string(n) + ".exe"; }

  FakeSystem fs;
  FakeWeb web;
  SystemOps files;
  Bytes body;
};

}  // namespace

TEST_F(WebAttempt, SuccessRunsTheCheckedInstallerAndDeletesIt) {
  web.exitCode = 0;
  // The start line shows the order: the file name, the head words, /webinstall, then the tail
  // words.
  EXPECT_EQ(Run(nullptr, " \"/uid\" \"x\"", " \"/mu\" \"2\""), 0);
  EXPECT_EQ(web.log, (std::vector<std::string>{
                         "create QnWebInst0.exe",
                         "download http://127.0.0.1/b.exe -> 0",
                         "close",
                         "check QnWebInst0.exe",
                         "release mutex",
                         "start QnWebInst0.exe [QnWebInst0.exe \"/uid\" \"x\" /webinstall \"/mu\" \"2\"]",
                         "release check hold",
                         "hide window",
                         "wait",
                     }));
  // The folder is left in place, while the installer itself is deleted after the wait.
  EXPECT_TRUE(fs.IsDirectory(kDir));
  EXPECT_FALSE(fs.Exists(File(0)));
  EXPECT_TRUE(g_progress.downloadPhaseOver);
  EXPECT_EQ(g_progress.report.downloadRetries, 0);
  EXPECT_EQ(g_progress.report.installerExitCode, 0);
  EXPECT_EQ(g_progress.report.installerRunMs, 5010);
}

TEST_F(WebAttempt, ExitCodeOfTheDownloadedInstaller) {
  struct Case {
    uint32_t exitCode;
    int result;
  } cases[] = {{0, 0}, {5, 55}, {0xFFFFFFFFu, 55}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exitCode);
    web.exitCode = c.exitCode;
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(g_progress.report.installerExitCode, static_cast<int64_t>(c.exitCode));
    EXPECT_FALSE(fs.Exists(File(0)));
  }
}

TEST_F(WebAttempt, CommandLineWithoutForwardedArguments) {
  EXPECT_EQ(Run(), 0);
  // The start line is the sixth entry, after create, download, close, check and release.
  EXPECT_EQ(web.log[5], "start QnWebInst0.exe [QnWebInst0.exe /webinstall]");
}

TEST_F(WebAttempt, Address) {
  struct Case {
    const char *what;
    Bytes list;
    bool corruptBody;
    const char *url;
    int result;
    const char *address;
  } cases[] = {
      {"one string", AddressList({"http://h/one.exe"}), false, nullptr, 0, "http://h/one.exe"},
      {"three strings: the second", AddressList({"http://h/1", "http://h/2", "http://h/3"}), false, nullptr, 0,
       "http://h/2"},
      {"count 0", Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0}, false, nullptr, 4, nullptr},
      {"url option over an invalid list", Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0}, false, "http://u/x.exe", 0,
       "http://u/x.exe"},
      {"url option over a valid list", AddressList({"http://h/1"}), false, "http://u/x.exe", 0, "http://u/x.exe"},
      {"the body is decoded even with the url option", AddressList({"http://h/1"}), true, "http://u/x.exe", 2,
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    body = LzmaBody(c.list, 0);
    if (c.corruptBody) body.back() ^= 1;
    EXPECT_EQ(Run(c.url), c.result);
    if (c.address) {
      ASSERT_GE(web.log.size(), 2u);
      EXPECT_EQ(web.log[1], std::string("download ") + c.address + " -> 0");
    } else {
      EXPECT_TRUE(web.log.empty());
      EXPECT_FALSE(fs.IsDirectory(kDir)) << "nothing touched before the address is known";
    }
  }
}

TEST_F(WebAttempt, FileName) {
  struct Case {
    const char *what;
    std::vector<int> present, locked;
    int result;
    int used;
  } cases[] = {
      {"a stale free file is deleted and reused", {0}, {}, 0, 0},
      {"a locked file is left for the restart", {0}, {0}, 0, 1},
      {"the first free one of several", {0, 1, 2}, {0, 2}, 0, 1},
      {"all ten locked", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 13, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    for (int n : c.present) fs.AddFile(File(n), "old");
    for (int n : c.locked) fs.Lock(File(n));
    EXPECT_EQ(Run(), c.result);
    for (int n : c.locked) {
      // Names after the one taken are never looked at.
      bool passed = c.used < 0 || n < c.used;
      EXPECT_EQ(fs.scheduledDeletes.count(FakeSystem::Fold(File(n))), passed ? 1u : 0u) << n;
      EXPECT_EQ(fs.Content(File(n)), "old") << n;
    }
    if (c.used >= 0) {
      EXPECT_EQ(web.log[0], "create QnWebInst" + std::to_string(c.used) + ".exe");
      EXPECT_FALSE(fs.Exists(File(c.used)));
    } else {
      EXPECT_TRUE(web.log.empty());
    }
  }
}

TEST_F(WebAttempt, PathTooLongForTheSystem) {
  // The 250-character folder name makes the path too long to convert, so the attempt stops before
  // any call and before the download phase ends.
  std::string deep = std::string(kDir) + "\\" + std::string(250, 'd');
  WebAttemptInput in = {body.data(), static_cast<uint32_t>(body.size()), nullptr, deep.c_str(), nullptr, nullptr};
  in.progress = &g_progress;
  EXPECT_EQ(RunWebAttempt(in, &files, &kWebOps), kResultPathConversion);
  EXPECT_TRUE(web.log.empty());
  EXPECT_FALSE(g_progress.downloadPhaseOver);
}

TEST_F(WebAttempt, RetrySchedule) {
  struct Case {
    const char *what;
    std::vector<int> downloads;
    int result;
    int64_t retries;
    std::vector<uint32_t> countdowns;  // shown during each one-second sleep
  } cases[] = {
      {"404 then 200", {51, 0}, 0, 1, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"unreachable three times", {52, 52, 52}, 52, 3,
       {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"unreachable, 500, then 200", {52, 51, 0}, 0, 2,
       {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"a failed transfer is not retried", {50}, 50, 0, {}},
      {"a bad body is not retried", {54}, 54, 0, {}},
      {"a failed write is not retried", {11}, 11, 0, {}},
      {"a cancelled transfer ends the attempt", {19}, 19, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    web.downloads = c.downloads;
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(g_progress.report.downloadRetries, c.retries);
    EXPECT_EQ(web.countdowns, c.countdowns);
    EXPECT_EQ(fs.sleeps, std::vector<uint32_t>(c.countdowns.size(), 1000));
    for (bool downloading : web.downloadingAtSleep) EXPECT_FALSE(downloading);
    // The countdown is 0 whenever a download starts, and downloading is false during every sleep.
    EXPECT_EQ(web.countdownAtDownload, std::vector<uint32_t>(c.downloads.size(), 0)) << "no countdown shown while downloading";
    EXPECT_TRUE(g_progress.downloadPhaseOver);
    EXPECT_EQ(web.holds, c.result == 0 ? 1 : 0) << "only a complete download is checked";
    EXPECT_FALSE(fs.Exists(File(0)));
    // Each try creates its file anew and, with no locks present, under the same name, which is
    // deleted after every failed try.
    EXPECT_EQ(web.creates, static_cast<int>(c.downloads.size()));
  }
}

TEST_F(WebAttempt, CancelDuringACountdown) {
  struct Case {
    const char *what;
    int abortAtDownload;
    uint32_t abortAfterSleeps;
    size_t sleeps;
  } cases[] = {
      {"cancelled as the first attempt failed", 0, UINT32_MAX, 0},
      {"cancelled after three seconds of the first wait", -1, 3, 3},
      {"cancelled as the second attempt failed", 1, UINT32_MAX, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    web.downloads = {52};
    web.abortAtDownload = c.abortAtDownload;
    web.abortAfterSleeps = c.abortAfterSleeps;
    EXPECT_EQ(Run(), kResultCancelled);
    EXPECT_EQ(fs.sleeps.size(), c.sleeps);
    EXPECT_FALSE(fs.Exists(File(0)));
    EXPECT_FALSE(g_progress.downloadPhaseOver);
    EXPECT_EQ(web.holds, 0);
  }
}

TEST_F(WebAttempt, CreatingTheFileFails) {
  struct Case {
    const char *what;
    bool always, afterFirst;
    int creates;
  } cases[] = {
      {"at the first attempt", true, false, 1},
      {"at the retry: the first attempt's file is left", false, true, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    web.downloads = {52};
    web.createFails = c.always;
    web.createFailsAfterFirst = c.afterFirst;
    EXPECT_EQ(Run(), kResultCreateFailed);
    EXPECT_EQ(web.creates, c.creates);
    EXPECT_EQ(fs.Exists(File(0)), c.afterFirst);
    EXPECT_FALSE(g_progress.downloadPhaseOver);
  }
}

TEST_F(WebAttempt, UntrustedDownloadIsDeletedAndNeverRuns) {
  web.trusted = false;
  EXPECT_EQ(Run(), kResultInstallerNotStarted);
  // An untrusted file is deleted without any start, mutex release or window hiding, and the
  // download phase still counts as over.
  EXPECT_EQ(web.log, (std::vector<std::string>{"create QnWebInst0.exe", "download http://127.0.0.1/b.exe -> 0", "close",
                                               "check QnWebInst0.exe"}));
  EXPECT_FALSE(fs.Exists(File(0)));
  EXPECT_TRUE(g_progress.downloadPhaseOver);
}

TEST_F(WebAttempt, FailedStartDeletesTheFileAndKeepsTheWindow) {
  web.startFails = true;
  EXPECT_EQ(Run(), kResultInstallerNotStarted);
  // The hold is released after the failed start, and no run time is recorded.
  EXPECT_EQ(web.log.back(), "release check hold");
  EXPECT_EQ(web.openHolds, 0);
  EXPECT_FALSE(fs.Exists(File(0)));
  EXPECT_EQ(g_progress.report.installerRunMs, 0);
}

TEST_F(WebAttempt, DownloadedInstallerStillRunningIsDeletedAtRestart) {
  // The installer left a child holding its own file: the delete is scheduled.
  web.exitCode = 0;
  struct Locker {
    static uint32_t Wait(void *process) {
      // The installer's file is locked as the wait returns, so deleting it fails and the delete is
      // scheduled instead.
      g_web->fs->Lock(std::string(kDir) + "\\QnWebInst0.exe");
      return 0;
    }
  };
  WebSystemOps ops = kWebOps;
  ops.waitForExit = Locker::Wait;
  WebAttemptInput in = {body.data(), static_cast<uint32_t>(body.size()), nullptr, kDir, nullptr, nullptr};
  in.progress = &g_progress;
  EXPECT_EQ(RunWebAttempt(in, &files, &ops), 0);
  EXPECT_TRUE(fs.scheduledDeletes.count(FakeSystem::Fold(File(0))));
}

TEST_F(WebAttempt, DecodingFailuresPassUnchanged) {
  // Even with the url option the body is decoded, so a body cut to 10 bytes fails as truncated.
  body.resize(10);
  EXPECT_EQ(Run("http://u/x.exe"), kResultPayloadTruncated);
  body = LzmaBody(AddressList({"http://h/1"}), 0);
  // A single flipped byte in an otherwise whole body fails the digest before any web call is made.
  body[3] ^= 1;
  EXPECT_EQ(Run(), kResultPayloadDigest);
  EXPECT_TRUE(web.log.empty());
}
