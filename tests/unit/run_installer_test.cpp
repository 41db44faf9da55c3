// The runs after the preparation against a recording machine: which run
// the arguments select, every check with its box and exit code (and none
// when silent is in force), the order of the full install's steps, the
// web-installer loop with its report, and the update-on-top run's wait.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "control/options.h"
#include "control/run_installer_steps.h"
#include "control/update_mode_run.h"
#include "payload/extract/extract.h"
#include "payload/format/payload_format.h"
#include "report/report_upload.h"
#include "report/result_message.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/progress_window_state.h"

namespace {

// Install directory returned by the fake; the version check and the finish stage log it, so
// kVersion and kFinish built from it identify those two steps in a call list.
const char kDir[] = "C:\\users\\me\\AppData\\Roaming\\QuarnelBeta";

// Only its address matters: the update-on-top test compares the entry hook seen at finish against
// this function.
int FakeHook(void *, const char *, const char *, const uint8_t *, uint32_t) { return 0; }

// Everything the runs touch, with the calls recorded in order.
struct FakeMachine {
  // Each fake appends one string per call, and most tests compare the whole vector, so both the
  // order and the count of calls are checked.
  std::vector<std::string> calls;
  bool osOk = true;
  // A name in this set makes TryCreateMutex report the mutex as held, failing that check.
  std::set<std::string> heldElsewhere;  // mutexes another process holds
  // Counted down on each create of the started mutex, so N gives N busy answers and then success;
  // this drives the update-on-top wait loop.
  int startedBusyTries = 0;             // creates that find the started mutex held
  bool mutexFails = false;              // creation fails outright (no handle)
  bool vista = true;
  bool limitedToken = false;            // the answer of isNotElevated
  bool shellAnswer = true;              // of starting the elevated copy
  // The status returned by ElevationType; a nonzero value such as -1 lets the administrator check
  // pass.
  int32_t elevationQuery = 0;
  // Written to the caller's out-parameter; with status 0 on Vista without program_files, 2 ends
  // the run with kResultElevatedPerUser, while 1 and this default of 3 pass.
  uint32_t elevationType = 3;
  bool sameOrNewer = false;
  // Default OK, so every question is accepted unless a case sets cancel or 0.
  int answer = kButtonOk;               // of every question
  bool clientRunning = false;
  int finishResult = 0;
  // Consumed front first, one per WebInstall call, so a test lists the results of each attempt in
  // order.
  std::deque<int> webResults;
  // One answer per AskRetry call; once the deque is empty the answer is no.
  std::deque<bool> retryAnswers;
  // Copy of state->entryHook taken at the moment Finish runs, so a test sees which hook was in
  // place for the finish stage.
  EntryHook hookAtFinish = {};
  RunState state = {};  // the run's record, reset with the machine
  // Counter behind the fake handles: the first created mutex gets 1, the next 2, so a handle is
  // never null unless mutexFails is set.
  int handles = 0;

  void Log(const std::string &s) { calls.push_back(s); }
};

// The service tables hold plain function pointers with no context argument, so the fakes reach the
// current machine through this global; it is set before each run and cleared afterwards.
FakeMachine *g_m;

bool IsOsAtLeast(unsigned major, unsigned minor, unsigned sp) {
  g_m->Log("os " + std::to_string(major) + "." + std::to_string(minor) + " sp" + std::to_string(sp));
  return g_m->osOk;
}
// A busy mutex returns false with no handle. Otherwise it returns true, and with mutexFails the
// handle is null; the test at the end of the checks shows this still passes the check.
bool TryCreateMutex(const char *name, void **handle) {
  g_m->Log(std::string("mutex ") + name);
  bool busy = g_m->heldElsewhere.count(name) != 0;
  // The busy countdown applies only to the started mutex and only when no other process holds it.
  if (!busy && strcmp(name, kUpdateStartedMutexName) == 0 && g_m->startedBusyTries > 0) {
    g_m->startedBusyTries--;
    busy = true;
  }
  if (busy) return false;
  *handle = g_m->mutexFails ? nullptr : reinterpret_cast<void *>(static_cast<intptr_t>(++g_m->handles));
  return true;
}
bool IsVista() { return g_m->vista; }
bool NotElevated() {
  g_m->Log("limited?");
  return g_m->limitedToken;
}
bool StartElevatedCopy() {
  g_m->Log("runas");
  return g_m->shellAnswer;
}
int32_t ElevationType(uint32_t *type) {
  g_m->Log("token");
  *type = g_m->elevationType;
  return g_m->elevationQuery;
}
const char *InstallDirectory(const RunState *) { return kDir; }
bool SameOrNewer(const char *dir) {
  g_m->Log(std::string("version ") + dir);
  return g_m->sameOrNewer;
}
int ShowMessage(int slot, unsigned type) {
  g_m->Log("box " + std::to_string(slot) + " " + std::to_string(type));
  return g_m->answer;
}
bool ClientRunning() { return g_m->clientRunning; }
void CloseClient() { g_m->Log("close client"); }
void CloseListener() { g_m->Log("close listener"); }
void StartWindow(const RunState *state) { g_m->Log(state->progress->updateStyle ? "window (update style)" : "window"); }
void HideWindow() { g_m->Log("hide"); }
// Records the hook before logging, then returns finishResult; the run maps that value before
// returning it, as ChecksInOrderThenTheFullInstall shows for 14.
int Finish(const RunServices *, RunState *state, const char *dir) {
  g_m->hookAtFinish = state->entryHook;
  g_m->Log(std::string("finish ") + dir);
  return g_m->finishResult;
}
int WebInstall(RunState *, const char *) {
  int r = g_m->webResults.front();
  g_m->webResults.pop_front();
  g_m->Log("web " + std::to_string(r));
  return r;
}
bool AskRetry(RunProgress *, int code) {
  g_m->Log("retry? " + std::to_string(code));
  // Yes only when an answer is queued and that answer is true; the pop keeps the following calls
  // in step.
  bool yes = !g_m->retryAnswers.empty() && g_m->retryAnswers.front();
  if (!g_m->retryAnswers.empty()) g_m->retryAnswers.pop_front();
  return yes;
}
int UpdateMode(RunState *state, const char *const *args, int count) {
  // The window of the update run has no close box: its style is set before
  // the run starts it.
  std::string s = state->progress->updateStyle ? "update (update style)" : "update";
  // Logs every argument handed to the update run, so the selection test sees exactly which part of
  // the command line it received.
  for (int i = 0; i < count; i++) s += std::string(" ") + args[i];
  g_m->Log(s);
  // The selection test expects Run to return this value unchanged.
  return kResultOldFileList;
}
// Fixed OS text that the web installer's uploaded report line must contain.
void OsVersion(char *out) { strcpy(out, "Windows 6 1 7601 2"); }
// Logged so the update-on-top test can count the pauses between mutex attempts.
void SleepMs(uint32_t ms) { g_m->Log("sleep " + std::to_string(ms)); }

// Members not named in these designated initializers are zero-initialized to null; that includes
// endWebInstall in kFakeStages, which only the last test sets.
const RunServices kFakeServices = {
    .tryCreateMutex = TryCreateMutex,
    .isVistaOrLaterNt = IsVista,
    .isNotElevated = NotElevated,
    .installDirectory = InstallDirectory,
    .isClientRunning = ClientRunning,
    .closeRunningClient = CloseClient,
    .closeHttpsListener = CloseListener,
    .startProgressWindow = StartWindow,
    .hideProgressWindow = HideWindow,
    .askRetry = AskRetry,
};

const InstallRunSystem kFakeSystem = {
    .services = &kFakeServices,
    .isOsAtLeast = IsOsAtLeast,
    .getElevationType = ElevationType,
    .isInstalledSameOrNewer = SameOrNewer,
    .showMessage = ShowMessage,
    .startElevatedCopy = StartElevatedCopy,
    .osVersionString = OsVersion,
    .sleepMs = SleepMs,
};

const InstallRunStages kFakeStages = {
    .finishInstall = Finish,
    .updateOnTopHook = FakeHook,
    .runWebInstall = WebInstall,
    .runUpdateMode = UpdateMode,
};

// The full install first asks for OS version 5.1, service pack 2; the update-on-top run never logs
// this.
const std::string kOsCheck = "os 5.1 sp2";
const std::string kInteractive = std::string("mutex ") + kInteractiveMutexName;
const std::string kStarted = std::string("mutex ") + kUpdateStartedMutexName;
const std::string kVersion = std::string("version ") + kDir;
const std::string kFinish = std::string("finish ") + kDir;

// Builds the same text ShowMessage logs, so expected box calls compare as equal strings.
std::string Box(int slot, unsigned type) { return "box " + std::to_string(slot) + " " + std::to_string(type); }

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the fakes at this fixture's machine; the run's record lives inside the machine, so
    // resetting m also resets the record.
    g_m = &m;
    run.system = &kFakeSystem;
    run.stages = &kFakeStages;
    // Set to -1 so no run takes the update branch unless a test sets an index into the arguments.
    pass.updateAt = -1;
    run.pass = &pass;
    run.state = &m.state;
    // The uid text that the web installer's report line must carry.
    strcpy(m.state.uidText, "0123abcd");
  }
  void TearDown() override { g_m = nullptr; }
  int Run(std::vector<const char *> args = {}) {
    // Reattached on every call because tests that assign m = FakeMachine() wipe the state,
    // including this pointer.
    m.state.progress = &progress;
    return RunSelected(&run, args.data(), static_cast<int>(args.size()));
  }

  FakeMachine m;
  OptionPass pass = {};
  InstallRun run = {};
  RunProgress progress{};  // the run's report among it; zeroed, as the run's static one
};

// --- silent in force

TEST(SilentInForce, OnlyWithoutWebinstallAndWithoutTheWebFlag) {
  struct Case {
    bool silent, webinstall;
    uint16_t flags;
    bool inForce;
  } cases[] = {
      {false, false, 0, false},
      {true, false, 0, true},
      {true, true, 0, false},
      {true, false, kFlagWebInstaller, false},
      {true, false, kFlagNoReplaceQuestion, true},
  };
  // Silent is in force only when it is set and neither the webinstall option nor the web-installer
  // flag is present; other flag bits such as kFlagNoReplaceQuestion do not change this.
  for (const Case &c : cases) {
    OptionPass pass = {};
    pass.silent = c.silent;
    pass.webinstall = c.webinstall;
    InstallRun run = {};
    run.pass = &pass;
    run.flags = c.flags;
    EXPECT_EQ(SilentInForce(run), c.inForce) << c.silent << c.webinstall << c.flags;
  }
}

// --- selection

TEST_F(RunTest, UpdateWithAPathRunsTheUpdateRunOnTheArgumentsBehindIt) {
  // Index of "/update" in the arguments; everything after it, here the path and "3", goes to the
  // update run, and updateOntop is ignored.
  pass.updateAt = 1;
  pass.updateOntop = true;  // the update run wins
  EXPECT_EQ(Run({"/silent", "/update", "C:\\q\\QuarnelBeta.exe", "3"}), kResultOldFileList);
  EXPECT_EQ(m.calls, (std::vector<std::string>{"update (update style) C:\\q\\QuarnelBeta.exe 3"}));
}

TEST_F(RunTest, UpdateWithNothingBehindItIsAnInstall) {
  // "/update" is the last argument, so nothing follows it; the run falls back to a silent install
  // with no version check and no window.
  pass.updateAt = 1;
  pass.silent = true;
  EXPECT_EQ(Run({"/silent", "/update"}), 0);
  EXPECT_EQ(m.calls, (std::vector<std::string>{kOsCheck, kInteractive, "token", kStarted, "close listener",
                                                kFinish}));
}

// --- what the options decide before the run is prepared

TEST(EndsAtTheOptions, HandOverOnlyForProgramFilesWithALimitedTokenOnVistaThenValidation) {
  const std::vector<const char *> kValidProgramFiles = {"/silent", "/program_files", "/oem_referrer", "acme",
                                                        "/noautostart", "foo"};
  const std::string kInvalidBox = Box(kMsgInvalidArguments, kBoxErrorOk);
  const std::string kMuBox = Box(kMsgInvalidMultiUserSuffix, kBoxErrorOk);
  struct Case {
    const char *name;
    std::vector<const char *> args;
    bool vista, limited, shellAnswer;
    bool ends;
    int exitCode;
    std::vector<std::string> calls;
  } cases[] = {
      {"limited on Vista", kValidProgramFiles, true, true, true, true, 0, {"limited?", "runas"}},
      {"refused or failed: still handed over", kValidProgramFiles, true, true, false, true, 0, {"limited?", "runas"}},
      {"already elevated", kValidProgramFiles, true, false, true, false, 0, {"limited?"}},
      {"XP: no elevation, no token query", kValidProgramFiles, false, true, true, false, 0, {}},
      {"without program_files the token is not asked", {"/silent", "/portable", "/program_file", "program_files"},
       true, true, true, false, 0, {}},
      // The hand-over comes before validation: the elevated copy validates.
      {"hand-over of an invalid line", {"/oem_referrer", "acme", "/program_files"}, true, true, true, true, 0,
       {"limited?", "runas"}},
      {"hand-over before update", {"/program_files", "/update", "C:\\q\\QuarnelBeta.exe"}, true, true, true, true, 0,
       {"limited?", "runas"}},
      {"program_files after update is not parsed", {"/update", "C:\\q\\QuarnelBeta.exe", "/program_files"}, true,
       true, true, false, 0, {}},
      {"elevated with an invalid line", {"/program_files", "/noautostart"}, true, false, true, true, 28,
       {"limited?", kInvalidBox}},
      {"box also when silent", {"/silent", "/noautostart"}, true, true, true, true, 28, {kInvalidBox}},
      {"mu with a separator", {"/silent", "/mu", "a\\b"}, false, false, true, true, 28, {kMuBox}},
      {"mu with a drive", {"/mu", "c:", "/portable"}, false, false, true, true, 28, {kMuBox}},
      {"plain mu", {"/mu", "work", "/portable"}, false, false, true, false, 0, {}},
  };
  // Each case gets a fresh machine and run, and RunOptionPass fills the pass from that case's
  // arguments.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    g_m = &m;
    m.vista = c.vista;
    m.limitedToken = c.limited;
    m.shellAnswer = c.shellAnswer;
    InstallRun run = {};
    run.system = &kFakeSystem;
    run.stages = &kFakeStages;
    run.state = &m.state;
    OptionPass pass;
    RunOptionPass(c.args.data(), static_cast<int>(c.args.size()), &m.state.options, &pass);
    run.pass = &pass;
    int exitCode = -1;
    // The exit code is checked only when the options end the run; otherwise it stays unchecked at
    // -1.
    EXPECT_EQ(EndsAtTheOptions(run, &exitCode), c.ends);
    if (c.ends) EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_EQ(m.calls, c.calls);
    // The option pass leaves these two forwarded-argument buffers to the caller, which releases
    // them with free.
    free(pass.forwardArgsHead);
    free(pass.forwardArgsTail);
    g_m = nullptr;
  }
}

TEST(CopyUidText, TheReportsUidIsTheGivenOneCutTo63Bytes) {
  // Lengths around the 63-byte limit. The last character is a 'z', so a cut is visible: at 64 the
  // 'z' falls at index 63 and is dropped, leaving 63 'u's, while at 63 it is kept.
  for (size_t len : {0u, 1u, 62u, 63u, 64u, 65u, 200u}) {
    std::string uid(len, 'u');
    if (len > 0) uid[len - 1] = 'z';
    std::vector<const char *> args = {"/uid", uid.c_str()};
    InstallerOptions options = {};
    OptionPass pass;
    RunOptionPass(args.data(), 2, &options, &pass);
    EXPECT_EQ(std::string(options.uidGiven), uid) << len;  // the given uid stays whole
    char uidText[kUidTextBytes];
    // Filled with 'x' first, so a missing terminator would show up as trailing x's in the compared
    // string.
    memset(uidText, 'x', sizeof uidText);
    CopyUidText(options.uidGiven, uidText);
    EXPECT_EQ(std::string(uidText), uid.substr(0, 63)) << len;
  }
}

// --- the checks

struct CheckCase {
  const char *name;
  // Changes the machine so that exactly one check fails.
  void (*setUp)(FakeMachine &, InstallRun &);
  int exitCode;
  int slot;       // the box of the check, -1 for none
  unsigned type;
  // Only the elevated per-user check shows its box when silent is in force.
  bool shownWhenSilent;
};

const CheckCase kChecks[] = {
    {"system older than XP SP2", [](FakeMachine &m, InstallRun &) { m.osOk = false; }, kResultSystemTooOld,
     kMsgSystemTooOld, kBoxErrorOk, false},
    {"another interactive run",
     [](FakeMachine &m, InstallRun &) { m.heldElsewhere.insert(kInteractiveMutexName); },
     kResultInteractiveRunActive, kMsgAlreadyInProgress, kBoxInformationOk, false},
    {"elevated per-user install", [](FakeMachine &m, InstallRun &) { m.elevationType = 2; }, kResultElevatedPerUser,
     kMsgUseNormalAccount, kBoxErrorOk, true},
    {"update in progress", [](FakeMachine &m, InstallRun &) { m.heldElsewhere.insert(kUpdateStartedMutexName); },
     kResultUpdateInProgress, kMsgAlreadyInProgress, kBoxInformationOk, false},
    {"client running, declined",
     [](FakeMachine &m, InstallRun &) {
       m.clientRunning = true;
       m.answer = kButtonCancel;
     },
     kResultClientRunning, kMsgCloseClient, kBoxQuestionOkCancel, false},
    {"same version installed, declined",
     [](FakeMachine &m, InstallRun &) {
       m.sameOrNewer = true;
       m.answer = kButtonCancel;
     },
     kResultReplaceDeclined, kMsgReplaceInstalled, kBoxQuestionCancelDefault, false},
};

TEST_F(RunTest, EachCheckEndsWithItsBoxAndCodeBeforeAnythingIsWritten) {
  for (const CheckCase &c : kChecks) {
    for (bool silent : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (silent ? ", silent" : ""));
      // Silent skips the replace question itself (the next test).
      if (silent && c.exitCode == kResultReplaceDeclined) continue;
      // Fresh machine per case and per silent mode; Run reattaches the progress record.
      m = FakeMachine();
      pass.silent = silent;
      c.setUp(m, run);
      EXPECT_EQ(Run(), c.exitCode);
      std::vector<std::string> boxes;
      // Only the box calls are kept, so the comparison covers which questions were shown and not
      // the other steps.
      for (const std::string &call : m.calls)
        if (call.rfind("box ", 0) == 0) boxes.push_back(call);
      bool asked = !silent || c.shownWhenSilent;
      EXPECT_EQ(boxes, asked ? std::vector<std::string>{Box(c.slot, c.type)} : std::vector<std::string>{});
      // After a failed check there is no finish, no closing of the client and no window.
      for (const std::string &call : m.calls) {
        EXPECT_NE(call.rfind("finish", 0), 0u) << call;
        EXPECT_NE(call, "close client");
        EXPECT_NE(call, "window");
      }
    }
  }
}

TEST_F(RunTest, SilentReplaceQuestionSkippedAndTheInstallGoesOn) {
  pass.silent = true;
  m.sameOrNewer = true;
  EXPECT_EQ(Run(), 0);
  // Silent with a same-or-newer install: the version check is not even logged, and there is no
  // window before the finish.
  EXPECT_EQ(m.calls, (std::vector<std::string>{kOsCheck, kInteractive, "token", kStarted, "close listener",
                                                kFinish}));
}

TEST_F(RunTest, ChecksInOrderThenTheFullInstall) {
  m.finishResult = 14;
  EXPECT_EQ(Run(), kResultFileInUse);
  // The full order: OS, interactive mutex, token, version, started mutex, window, listener,
  // finish.
  EXPECT_EQ(m.calls, (std::vector<std::string>{kOsCheck, kInteractive, "token", kVersion, kStarted, "window",
                                                "close listener", kFinish}));
  // A plain install sets no entry hook before finishing.
  EXPECT_EQ(m.hookAtFinish.check, nullptr);
  // A mutex that was created is left open on the run, not released.
  EXPECT_NE(m.state.interactiveMutex, nullptr);  // kept where the web install finds it
  EXPECT_NE(run.startedMutex, nullptr);
}

TEST_F(RunTest, AdministratorCheckOnlyForAFullTokenOnVistaAndLaterWithoutProgramFiles) {
  struct Case {
    bool vista;
    int32_t query;
    uint32_t type;
    bool programFiles;
    int exitCode;
  } cases[] = {
      {true, 0, 2, false, kResultElevatedPerUser},
      {true, 0, 3, false, 0},
      {true, 0, 1, false, 0},
      {true, -1, 2, false, 0},  // a failed query passes
      {false, 0, 2, false, 0},  // XP has no elevation
      {true, 0, 2, true, 0},    // program files needs the full token
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.vista) + " " + std::to_string(c.query) + " " + std::to_string(c.type) + " " +
                 std::to_string(c.programFiles));
    m = FakeMachine();
    m.vista = c.vista;
    m.elevationQuery = c.query;
    m.elevationType = c.type;
    m.state.options.programFiles = c.programFiles;
    EXPECT_EQ(Run(), c.exitCode);
  }
}

// The question is skipped by the webinstall option or by the kFlagNoReplaceQuestion bit, and the
// install still returns 0 because the default answer is OK.
TEST_F(RunTest, ReplaceQuestionSkippedByWebinstallAndFlagBit1) {
  struct Case {
    bool webinstall;
    uint16_t flags;
    bool asked;
  } cases[] = {{false, 0, true}, {true, 0, false}, {false, kFlagNoReplaceQuestion, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.webinstall) + " " + std::to_string(c.flags));
    m = FakeMachine();
    m.sameOrNewer = true;
    pass.webinstall = c.webinstall;
    run.flags = c.flags;
    EXPECT_EQ(Run(), 0);
    bool asked = false;
    for (const std::string &call : m.calls) asked |= call == Box(kMsgReplaceInstalled, kBoxQuestionCancelDefault);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(RunTest, SilentWebinstallShowsItsBoxes) {
  // The webinstall option takes silent out of force, so the OS box is still shown as the last
  // call.
  pass.silent = true;
  pass.webinstall = true;
  m.osOk = false;
  EXPECT_EQ(Run(), kResultSystemTooOld);
  EXPECT_EQ(m.calls.back(), Box(kMsgSystemTooOld, kBoxErrorOk));
}

TEST_F(RunTest, MutexThatCannotBeCreatedPassesItsCheck) {
  // Creation succeeds with a null handle: both checks pass, nothing is stored, and the install
  // reaches finish.
  m.mutexFails = true;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(m.state.interactiveMutex, nullptr);
  EXPECT_EQ(run.startedMutex, nullptr);
  EXPECT_EQ(m.calls.back(), kFinish);
}

// --- the running client

TEST_F(RunTest, RunningClientClosedAfterOkThenTheWindowAndTheInstall) {
  m.clientRunning = true;
  EXPECT_EQ(Run(), 0);
  // The box comes before the window, and the client is closed only after the window has started.
  EXPECT_EQ(m.calls, (std::vector<std::string>{kOsCheck, kInteractive, "token", kVersion, kStarted,
                                                Box(kMsgCloseClient, kBoxQuestionOkCancel), "window", "close client",
                                                "close listener", kFinish}));
}

TEST_F(RunTest, RunningClientWithAFailedBoxIsLeftAlone) {
  m.clientRunning = true;
  // An answer of 0, neither OK nor cancel, is treated as a refusal: the run ends right after the
  // box.
  m.answer = 0;
  EXPECT_EQ(Run(), kResultClientRunning);
  EXPECT_EQ(m.calls.back(), Box(kMsgCloseClient, kBoxQuestionOkCancel));
}

TEST_F(RunTest, SilentRunWithTheClientRunningEndsWith26AndTouchesNothing) {
  pass.silent = true;
  m.clientRunning = true;
  EXPECT_EQ(Run(), kResultClientRunning);
  // Silent with a running client ends after the started-mutex check, with no box, window or close.
  EXPECT_EQ(m.calls, (std::vector<std::string>{kOsCheck, kInteractive, "token", kStarted}));
}

// --- web installer

TEST_F(RunTest, WebInstallerRetriesWhileTheUserSaysSoThenReports) {
  run.flags = kFlagWebInstaller;
  // The web-installer flag overrides silent, so the replace question and the window still appear.
  pass.silent = true;  // a web installer is never silent
  m.sameOrNewer = true;
  // Retry is asked after each attempt: the first two answers are yes and the third is no, so the
  // loop ends after three attempts with the last result, then hides the window.
  m.webResults = {51, 14, 50};
  m.retryAnswers = {true, true, false};
  EXPECT_EQ(Run(), kResultNoConnection);
  EXPECT_EQ(m.calls, (std::vector<std::string>{kOsCheck, kInteractive, "token", kVersion,
                                                Box(kMsgReplaceInstalled, kBoxQuestionCancelDefault), "window",
                                                "web 51", "retry? 51", "web 14", "retry? 14", "web 50", "retry? 50",
                                                "hide"}));
  const char *line = HostLastUploadedLine();
  ASSERT_NE(line, nullptr);
  // Only the fields the line starts with are checked, ending with the final result 50; the uid and
  // the OS text follow later in the same line.
  EXPECT_EQ(std::string(line).rfind("WebInstallerResult\t1\t0\t0\t0\t0\t0\t50\t0\t", 0), 0u) << line;
  EXPECT_NE(strstr(line, "\t0123abcd\tWindows 6 1 7601 2"), nullptr) << line;
  EXPECT_EQ(progress.report.result, kResultNoConnection);
  // The OS text goes into the uploaded line, but the progress record's osVersion stays empty.
  EXPECT_STREQ(progress.report.osVersion, "");
}

TEST_F(RunTest, WebInstallerStopsWithoutAQuestionAt0And55) {
  // These two results end the loop at once, with no retry question, and become the run's result.
  for (int code : {0, 55}) {
    SCOPED_TRACE(code);
    m = FakeMachine();
    run.flags = kFlagWebInstaller;
    m.webResults = {code};
    EXPECT_EQ(Run(), code);
    EXPECT_EQ(m.calls, (std::vector<std::string>{kOsCheck, kInteractive, "token", kVersion, "window",
                                                  "web " + std::to_string(code), "hide"}));
    EXPECT_EQ(progress.report.result, code);
  }
}

// --- update-on-top

TEST_F(RunTest, UpdateOnTopWaitsForTheStartedMutexThenFinishesWithTheHook) {
  pass.updateOntop = true;
  // Three busy attempts give four creates with a 50 ms sleep between each, and no OS,
  // interactive-mutex or token step runs.
  m.startedBusyTries = 3;
  m.clientRunning = true;
  m.finishResult = 14;
  // The finish stage's result passes through UpdateRunExitCode.
  EXPECT_EQ(Run({"/update_ontop"}), UpdateRunExitCode(kResultFileInUse));
  EXPECT_EQ(m.calls, (std::vector<std::string>{kStarted, "sleep 50", kStarted, "sleep 50", kStarted, "sleep 50",
                                                kStarted, kFinish}));
  EXPECT_EQ(m.hookAtFinish.check, &FakeHook);
  // The hook's context is the run's own record, the same one the window is started with.
  EXPECT_EQ(m.hookAtFinish.context, &m.state);  // the hook starts the window with the run's record
  EXPECT_NE(run.startedMutex, nullptr);
}

TEST_F(RunTest, UpdateOnTopSuccessIs1000) {
  pass.updateOntop = true;
  pass.silent = true;
  // A successful update-on-top run returns the base value itself.
  EXPECT_EQ(Run({"/silent", "/update_ontop"}), kResultUpdateBase);
}

// --- default user id

TEST(DefaultUid, Digest160OfTheSidTextAs40LowerCaseHexDigits) {
  char uid[kUidTextBytes];
  // Filled with 'x' first, so the expected string also shows that a terminator follows the 40
  // digits.
  memset(uid, 'x', sizeof uid);
  DefaultUidFromSid("S-1-5-21-1004336348-1177238915-682003330", uid);
  EXPECT_STREQ(uid, "042669a4ca6ec328cf02def11597facf1d7bf9b0");
}

}  // namespace

// Runs with kFakeStages plus an endWebInstall stage. After the second retry is refused, that stage
// is logged once, before the window is hidden.
TEST_F(RunTest, WebInstallerDropsAKeptDownloadOnceWhenItStops) {
  struct Stages {
    static void End() { g_m->Log("end web"); }
  };
  InstallRunStages stages = kFakeStages;
  stages.endWebInstall = Stages::End;
  run.stages = &stages;
  run.flags = kFlagWebInstaller;
  m.webResults = {50, 50};
  m.retryAnswers = {true, false};
  EXPECT_EQ(Run(), kResultNoConnection);
  EXPECT_EQ(m.calls, (std::vector<std::string>{kOsCheck, kInteractive, "token", kVersion, "window", "web 50",
                                                "retry? 50", "web 50", "retry? 50", "end web", "hide"}));
}
