// Finishing an install against a recording machine: the order of the steps
// per install mode, the retry loop around extraction and client start, the
// preload file's exact bytes, and the update-on-top hook's comparison and
// its one-time firing at the client executable.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "control/options.h"
#include "install/finish_install.h"
#include "payload/extract/extract.h"

namespace {

// Install directory passed to every call; the expected log lines contain it exactly as written
// here.
const char kDir[] = "C:\\Q";

// Recording fake. Each stub appends one line to calls, and the queues feed scripted results in
// order. When a queue is empty it falls back to the value noted beside it, so a test only scripts
// the calls that differ from a smooth run.
struct FakeFinish {
  std::vector<std::string> calls;
  std::deque<int> extractResults;  // 0 once they run out
  std::deque<bool> launchResults;  // true once they run out
  std::deque<bool> retryAnswers;   // false once they run out
  bool hasWindowsDirectory = true;
  // Bytes of each whole-file write, keyed by path; a later write to the same path replaces the
  // earlier entry.
  std::map<std::string, std::string> written;
  // When set, Extract clears the entry hook during the run, as if the hook had fired and been
  // spent while the payload was extracted.
  bool emptyHookDuringExtract = false;

  void Log(const std::string &s) { calls.push_back(s); }
};

// The stubs are plain function pointers with no context argument, so they reach the fixture's fake
// through this global, which SetUp sets and TearDown clears.
FakeFinish *g_f;

// Pops the front of a script queue, or returns the fallback when the queue is empty.
template <typename T>
T Next(std::deque<T> &queue, T otherwise) {
  if (queue.empty()) return otherwise;
  T value = queue.front();
  queue.pop_front();
  return value;
}

// Logs the result next to the directory so that each attempt shows in the log; for example,
// results {14, 18, 0} give three extract lines.
int Extract(RunState *state, const char *dir) {
  int r = Next(g_f->extractResults, 0);
  g_f->Log(std::string("extract ") + dir + " " + std::to_string(r));
  if (g_f->emptyHookDuringExtract) state->entryHook.check = nullptr;
  return r;
}
bool Register(const RunState *, const char *dir) {
  g_f->Log(std::string("register ") + dir);
  return false;  // ignored
}
// Appends the launch words straight after the directory, then a failure marker. Expected lines end
// at the directory, so the client is started here with no words or with empty ones.
bool Launch(const RunState *, const char *dir, const char *words) {
  bool ok = Next(g_f->launchResults, true);
  g_f->Log(std::string("launch ") + dir + (words ? words : "") + (ok ? "" : " failed"));
  return ok;
}
// Logs the code the user is asked about; a declined retry ends the run with that code.
bool Retry(RunProgress *, int code) {
  g_f->Log("retry? " + std::to_string(code));
  return Next(g_f->retryAnswers, false);
}
bool Shortcuts(const RunState *, const char *dir) {
  g_f->Log(std::string("links ") + dir);
  return true;
}
int32_t Firewall(const char *path) {
  g_f->Log(std::string("firewall ") + path);
  return -1;  // ignored
}
bool Delete(const char *path) {
  g_f->Log(std::string("delete ") + path);
  return false;  // ignored
}
// The returned failure code does not stop the run: in the expected logs the preload write still
// follows the marker write.
int Write(const char *path, const void *bytes, uint32_t n) {
  g_f->Log(std::string("write ") + path);
  g_f->written[path] = std::string(static_cast<const char *>(bytes), n);
  return kResultCreateFailed;  // ignored
}
// Returns a fresh heap copy on each call, or null to model a machine without a Windows directory,
// in which case no preload file is touched.
char *WindowsDirectory() { return g_f->hasWindowsDirectory ? strdup("C:\\windows") : nullptr; }

// Designated initialisers leave every other member null, so the finish paths tested here may use
// only these members.
const RunServices kFakeServices = {.registerUninstallEntry = Register, .launchClient = Launch, .askRetry = Retry};
const SystemOps kFakeFiles = {.writeWholeFile = Write, .deleteFile = Delete};

const FinishSystem kFakeFinish = {
    .services = &kFakeServices,
    .files = &kFakeFiles,
    .extractPayload = Extract,
    .createShortcuts = Shortcuts,
    .addFirewallException = Firewall,
    .windowsDirectory = WindowsDirectory,
};

// Never called; only its being non-null marks the update-on-top hook as armed.
int SomeHook(void *, const char *, const char *, const uint8_t *, uint32_t) { return 0; }

// Each test gets a fresh fake and a zeroed RunState, so the default options mean a per-user
// install with autostart and no referrer.
class FinishTest : public ::testing::Test {
 protected:
  void SetUp() override { g_f = &f; }
  void TearDown() override { g_f = nullptr; }
  int Finish() { return FinishInstallWith(&kFakeFinish, &state, kDir); }
  FakeFinish f;
  RunState state = {};
};

// The last two steps of every completed run, whatever the mode; a run that stops early never
// reaches them.
const std::vector<std::string> kLeftoverDeletes = {"delete C:\\Q\\QuarnelBeta_new.exe",
                                                   "delete C:\\Q\\QuarnelBeta_new.exe.sig"};

// Takes the first vector by value, so a braced list passed by the caller is extended in place and
// returned.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In a per-user install the client starts before the shortcuts are created, and the leftover
// deletes come last.
TEST_F(FinishTest, PerUserExtractsRegistersStartsTheClientThenLinksAndLeftovers) {
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(f.calls, Join({"extract C:\\Q 0", "register C:\\Q", "launch C:\\Q", "links C:\\Q"}, kLeftoverDeletes));
}

// Program-files mode skips the client start and adds three firewall exceptions after the links.
// After the leftover deletes it writes an empty marker beside the client, then the preload under
// the Windows directory. The preload is 40 bytes: 16 for the referrer line and 24 for the
// autostart line.
TEST_F(FinishTest, ProgramFilesAddsFirewallMarkerAndPreloadButDoesNotStartTheClient) {
  state.options.programFiles = true;
  state.options.oemReferrer = const_cast<char *>("acme");
  state.options.noAutostart = true;
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(f.calls, Join(Join({"extract C:\\Q 0", "register C:\\Q", "links C:\\Q",
                                "firewall C:\\Q\\QuarnelBeta.exe", "firewall C:\\Q\\QuarnelBetaWebHelper.exe",
                                "firewall C:\\Q\\QuarnelBetaCrashService.exe"},
                               kLeftoverDeletes),
                          {"write C:\\Q\\QuarnelBeta.exe.redir", "write C:\\windows\\QuarnelBeta.preload"}));
  EXPECT_EQ(f.written["C:\\Q\\QuarnelBeta.exe.redir"], "");
  EXPECT_EQ(f.written["C:\\windows\\QuarnelBeta.preload"], "referrer = acme\ndisableautostart = true\n");
  EXPECT_EQ(f.written["C:\\windows\\QuarnelBeta.preload"].size(), 40u);
}

// The referrer goes into the preload as raw bytes, multibyte letters and quotes included. Without
// a referrer the preload is deleted instead of written. Without a Windows directory neither
// happens, so the marker write is the last call.
TEST_F(FinishTest, PreloadFileFollowsTheReferrerOptions) {
  struct Case {
    const char *referrer;
    bool noAutostart;
    bool windowsDirectory;
    const char *lastCall;
    const char *bytes;  // nullptr: nothing written there
  } cases[] = {
      {"acme", false, true, "write C:\\windows\\QuarnelBeta.preload", "referrer = acme\n"},
      {"\xC3\xA4rger \"x\"", true, true, "write C:\\windows\\QuarnelBeta.preload",
       "referrer = \xC3\xA4rger \"x\"\ndisableautostart = true\n"},
      {nullptr, false, true, "delete C:\\windows\\QuarnelBeta.preload", nullptr},
      {"acme", true, false, "write C:\\Q\\QuarnelBeta.exe.redir", nullptr},  // no Windows directory: skipped
      {nullptr, false, false, "write C:\\Q\\QuarnelBeta.exe.redir", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.referrer ? c.referrer : "(none)");
    // Resets the recording fake for each case; state is kept, but every option the preload depends
    // on is set again below.
    f = FakeFinish();
    f.hasWindowsDirectory = c.windowsDirectory;
    state.options.programFiles = true;
    state.options.oemReferrer = const_cast<char *>(c.referrer);
    state.options.noAutostart = c.noAutostart;
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(f.calls.back(), c.lastCall);
    auto preload = f.written.find("C:\\windows\\QuarnelBeta.preload");
    if (c.bytes) {
      ASSERT_NE(preload, f.written.end());
      EXPECT_EQ(preload->second, c.bytes);
    } else {
      EXPECT_EQ(preload, f.written.end());
    }
  }
}

// Each failed extraction leads to one retry question, and each yes restarts from extraction; the
// codes 14 and 18 reach the question unchanged.
TEST_F(FinishTest, FailedExtractionIsOfferedForRetryAndRetriedFromTheStart) {
  f.extractResults = {14, 18, 0};
  f.retryAnswers = {true, true};
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(f.calls, Join({"extract C:\\Q 14", "retry? 14", "extract C:\\Q 18", "retry? 18", "extract C:\\Q 0",
                           "register C:\\Q", "launch C:\\Q", "links C:\\Q"},
                          kLeftoverDeletes));
}

// After a declined retry nothing else runs, not registration and not the leftover cleanup, even
// with program-files options set. The run returns kResultPayloadDigest for the declined code 2.
TEST_F(FinishTest, DeclinedRetryEndsWithTheCodeAndNothingAfterIt) {
  state.options.programFiles = true;
  state.options.oemReferrer = const_cast<char *>("acme");
  f.extractResults = {2};
  EXPECT_EQ(Finish(), kResultPayloadDigest);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"extract C:\\Q 2", "retry? 2"}));
}

// A failed launch is asked about as code 17 before any shortcut is created. Accepting the retry
// repeats the whole sequence from extraction, not just the launch.
TEST_F(FinishTest, ClientThatCannotStartGives17BeforeAnyLinkAndIsRetriedWholly) {
  f.launchResults = {false};
  EXPECT_EQ(Finish(), kResultClientNotStarted);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"extract C:\\Q 0", "register C:\\Q", "launch C:\\Q failed",
                                               "retry? 17"}));

  f = FakeFinish();
  f.launchResults = {false, true};
  f.retryAnswers = {true};
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(f.calls, Join({"extract C:\\Q 0", "register C:\\Q", "launch C:\\Q failed", "retry? 17", "extract C:\\Q 0",
                           "register C:\\Q", "launch C:\\Q", "links C:\\Q"},
                          kLeftoverDeletes));
}

// While the entry hook is still armed the client start is left out. If extraction spends the hook,
// the launch comes third, after extract and register.
TEST_F(FinishTest, ArmedHookMeansNoClientStartASpentOneStartsIt) {
  state.entryHook.check = SomeHook;
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(f.calls, Join({"extract C:\\Q 0", "register C:\\Q", "links C:\\Q"}, kLeftoverDeletes));

  f = FakeFinish();
  f.emptyHookDuringExtract = true;
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(f.calls[2], "launch C:\\Q");
}

// Only a bare file name matches, in any letter case. A directory prefix with either separator, a
// longer or shorter extension, extra text or the empty name all fail.
TEST(ClientExecutableName, WholeNameIgnoringCase) {
  struct Case {
    const char *name;
    bool match;
  } cases[] = {
      {"QuarnelBeta.exe", true},     {"quarnelbeta.EXE", true},   {"QuarnelBeta.ex", false},
      {"QuarnelBeta.exe2", false},   {"data/QuarnelBeta.exe", false}, {"data\\QuarnelBeta.exe", false},
      {"QuarnelBetaLauncher.exe", false}, {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsClientExecutableName(c.name), c.match) << c.name;
}

// --- the update-on-top hook

// Paths compared without regard to case, as the file system does.
std::string Fold(std::string path) {
  // Lowers byte by byte through unsigned char so that bytes above 127 never reach tolower as
  // negative values.
  for (char &c : path) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return path;
}

// Fake file system keyed by folded paths; the unreadable paths exist for pathExists but cannot be
// opened by openView.
struct FakeHookMachine {
  std::map<std::string, std::string> files;  // installed files by folded path
  std::vector<std::string> unreadable;       // exist, but cannot be mapped (folded)
  std::vector<std::string> calls;
  bool clientRunning = true;
  // Incremented on each successful open and decremented on each close; TearDown requires zero, so
  // every opened view must be closed on every return path.
  int openViews = 0;
  // HookWindow compares addresses with this member to check that the window receives the run's own
  // state.
  RunState state = {};  // the run's record, which the window gets
};

FakeHookMachine *g_h;

bool HookPathExists(const char *path) {
  return g_h->files.count(Fold(path)) != 0 ||
         std::find(g_h->unreadable.begin(), g_h->unreadable.end(), Fold(path)) != g_h->unreadable.end();
}
// The view points straight into the map's string, so it stays valid while that entry is kept in
// files.
bool HookOpen(ImageView *view, const char *path) {
  auto it = g_h->files.find(Fold(path));
  if (it == g_h->files.end()) return false;
  g_h->openViews++;
  view->size = static_cast<uint32_t>(it->second.size());
  view->view = reinterpret_cast<const uint8_t *>(it->second.data());
  return true;
}
void HookClose(ImageView *view) {
  g_h->openViews--;
  ImageViewInit(view);
}
void HookWindow(const RunState *state) {
  g_h->calls.push_back(state == &g_h->state ? "window" : "window without the run's record");
}
bool HookClientRunning() { return g_h->clientRunning; }
void HookCloseClient() { g_h->calls.push_back("close client"); }

const OnTopHookSystem kFakeHookSystem = {
    .pathExists = HookPathExists,
    .openView = HookOpen,
    .closeView = HookClose,
    .startProgressWindow = HookWindow,
    .isClientRunning = HookClientRunning,
    .closeRunningClient = HookCloseClient,
};

// Installs, under kDir, the client, a data file, a data file sharing the client's name in a
// subfolder, and an empty file.
class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_h = &h;
    h.files[Fold("C:\\Q\\QuarnelBeta.exe")] = "client v1";
    h.files[Fold("C:\\Q\\data\\skin.dat")] = "skin";
    h.files[Fold("C:\\Q\\data\\QuarnelBeta.exe")] = "a data file";
    h.files[Fold("C:\\Q\\empty.txt")] = "";
  }
  void TearDown() override {
    EXPECT_EQ(h.openViews, 0);  // every view closed again
    g_h = nullptr;
  }
  int Call(const char *name, const std::string &data) {
    return UpdateOnTopHookWith(&kFakeHookSystem, &h.state, kDir, name, reinterpret_cast<const uint8_t *>(data.data()),
                               static_cast<uint32_t>(data.size()));
  }
  FakeHookMachine h;
};

// Equal size and equal bytes keep the installed file. Any difference returns 0 and fires nothing:
// other bytes, a case change inside the content, a file not yet installed, or the client's name
// inside a subfolder.
TEST_F(HookTest, IdenticalFilesAreKeptOthersWrittenWithoutFiring) {
  struct Case {
    const char *name;
    std::string data;
    int result;
  } cases[] = {
      {"QuarnelBeta.exe", "client v1", kHookKeepFile},
      {"data/skin.dat", "skin", kHookKeepFile},  // "/" joins like "\"
      {"empty.txt", "", kHookKeepFile},
      {"data/skin.dat", "skin2", 0},
      {"data/skin.dat", "skiN", 0},
      {"data/new.dat", "new", 0},
      {"data/QuarnelBeta.exe", "other data", 0},  // not the client executable
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Call(c.name, c.data), c.result) << c.name;
  }
  EXPECT_EQ(h.calls, std::vector<std::string>{});
}

// The installed file holds 64 bytes and 65 are offered, so the sizes alone must settle it. With a
// null view, comparing even one byte would crash.
TEST_F(HookTest, FileOfAnotherSizeIsNeverRead) {
  // Its view has no bytes: reading them would fault.
  h.files[Fold("C:\\Q\\big.dat")] = std::string(64, 'x');
  // A local struct gives a static function whose address can stand in for openView.
  struct Unreadable {
    static bool Open(ImageView *view, const char *path) {
      bool ok = HookOpen(view, path);
      view->view = nullptr;
      return ok;
    }
  };
  OnTopHookSystem system = kFakeHookSystem;
  system.openView = Unreadable::Open;
  std::string data(65, 'x');
  EXPECT_EQ(UpdateOnTopHookWith(&system, &h.state, kDir, "big.dat", reinterpret_cast<const uint8_t *>(data.data()),
                                static_cast<uint32_t>(data.size())),
            0);
}

// The name matches in any case. A changed client returns kHookWriteRest, opens the window with the
// run's own state, and then closes the running client, in that order.
TEST_F(HookTest, ChangedClientExecutableSpendsTheHookOpensTheWindowAndClosesTheClient) {
  EXPECT_EQ(Call("quarnelbeta.EXE", "client v2"), kHookWriteRest);
  EXPECT_EQ(h.calls, (std::vector<std::string>{"window", "close client"}));
}

TEST_F(HookTest, ChangedClientExecutableWithoutARunningClientOnlyOpensTheWindow) {
  h.clientRunning = false;
  EXPECT_EQ(Call("QuarnelBeta.exe", "client v2"), kHookWriteRest);
  EXPECT_EQ(h.calls, std::vector<std::string>{"window"});
}

// With nothing installed at the client's path the hook returns 0 and calls nothing.
TEST_F(HookTest, ClientExecutableNotInstalledYetDoesNotFire) {
  h.files.erase(Fold("C:\\Q\\QuarnelBeta.exe"));
  EXPECT_EQ(Call("QuarnelBeta.exe", "client v2"), 0);
  EXPECT_EQ(h.calls, std::vector<std::string>{});
}

// A file that exists but cannot be mapped counts as different. The lock file is simply written.
// The client fires the hook even though the offered bytes equal what the fake once held.
TEST_F(HookTest, InstalledFileThatCannotBeMappedCountsAsDifferent) {
  h.unreadable = {Fold("C:\\Q\\QuarnelBeta.exe.lock"), Fold("C:\\Q\\QuarnelBeta.exe")};
  h.files.erase(Fold("C:\\Q\\QuarnelBeta.exe"));
  EXPECT_EQ(Call("QuarnelBeta.exe.lock", ""), 0);
  EXPECT_EQ(h.calls, std::vector<std::string>{});
  EXPECT_EQ(Call("QuarnelBeta.exe", "client v1"), kHookWriteRest);
  EXPECT_EQ(h.calls, (std::vector<std::string>{"window", "close client"}));
}

}  // namespace
