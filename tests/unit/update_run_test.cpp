// The update run's steps against an in-memory machine: the order of the
// steps, the veto mutex, the relocation decision, the elevated copy (run
// for real from the parameters it is given), the retry loop and its
// once-per-process mutexes, and the client starts after success and failure.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_strings.h"
#include "common/result_codes.h"
#include "control/command_line.h"
#include "control/options.h"
#include "control/update_mode.h"
#include "control/update_mode_run.h"
#include "payload/extract/extract.h"
#include "txn_fake_system.h"

namespace {

// The installed client's folder and program that nearly every test targets; SetUp fills this
// folder with the old files before each case.
const char kOldDir[] = "C:\\Program Files\\QuarnelBeta";
const char kOldExe[] = "C:\\Program Files\\QuarnelBeta\\QuarnelBeta.exe";
// The answer of InstallDirectory unless a test sets standardDir; SetUp creates only its parent, so
// the tests can check that this folder was never made.
const char kStandardDir[] = "C:\\users\\me\\AppData\\Roaming\\QuarnelBeta";

// A stored body holding a full archive of the new client.
std::string NewClientBody() {
  using namespace archive_strings;
  // The two entries come back from FakeSystem::Tree as the sorted "path=content" lines of
  // kNewFiles, with the slash turned into a backslash.
  return Body(FullArchive(Entries({{"QuarnelBeta.exe", "new exe"}, {"Data/locale.pak", "new data"}})));
}

// Everything outside the file system that the update run touches.
struct FakeMachine {
  // Reached by the code under test only through g_files, whose write, move, delete and directory
  // calls first pass the Writable check below.
  FakeSystem fs;
  // Each service and mutex function below appends one word line through Call, so whole call
  // sequences can be compared with ==.
  std::vector<std::string> calls;  // in order; the copy's calls start with "copy "
  std::set<std::string> mutexes;   // names that exist
  // Counts down inside TryCreateMutex, so N busy tries make N+1 create calls before the wait ends.
  int startedMutexBusyTries = 0;   // creates that find the started mutex held elsewhere
  // Consulted only after the busy tries are used up: the create then reports success with a null
  // handle.
  bool startedMutexFails = false;  // creating it fails outright
  // Entries must already be folded by FakeSystem::Fold, because Writable compares them against the
  // folded path.
  std::set<std::string> readOnly;  // folded directories a limited token cannot write
  // Set by RunElevatedCopy only while the nested run executes: Call prefixes "copy ", Writable
  // allows every path and NotElevated answers false.
  bool elevated = false;           // true inside the elevated copy
  bool vista = true;
  bool notElevated = true;
  std::string standardDir = kStandardDir;
  // Chooses between a case-folded comparison and an exact strcmp in SamePath.
  bool samePathIgnoringCase = true;
  // The copy: started unless copyStarts is false; then run for real from its
  // parameters unless copyExit is set.
  bool copyStarts = true;
  // When set, RunElevatedCopy returns copyExit as the copy's exit code and does not run the nested
  // update at all.
  bool copyExitSet = false;
  uint32_t copyExit = 0;
  // Filled on every RunElevatedCopy call, including the ones where the copy does not start, so an
  // empty vector means no elevated copy was asked for.
  std::vector<std::string> copyParameters;
  bool launchWorks = true;
  bool launchErrorWorks = true;
  // AskRetry pops one answer per question; once the deque is empty every further question is
  // answered false.
  std::deque<bool> retryAnswers;  // then false
  // Runs inside AskRetry before the answer is returned, so a test can clear the failure and let
  // the retried attempt succeed.
  std::function<void()> whileAsked;  // what the user does while the question is open
  // The path is recorded before the Writable check, so refused writes appear here too.
  std::vector<std::string> writes;   // every file write attempted
  // Set only when TryCreateMutex finds the started mutex already in mutexes, meaning the same
  // process tried to take it a second time.
  bool startedMutexRecreated = false;  // a retry waited for its own mutex
  std::string body = NewClientBody();

  void Call(const std::string &what) { calls.push_back((elevated ? "copy " : "") + what); }
  // A path is refused when its folded form equals a read-only entry or starts with that entry plus
  // a backslash. For example, with kOldDir read-only, kOldExe is refused, but a sibling folder
  // whose name merely extends kOldDir is allowed because the backslash is missing.
  bool Writable(const std::string &path) const {
    if (elevated) return true;
    std::string folded = FakeSystem::Fold(path);
    for (const std::string &dir : readOnly)
      if (folded == dir || folded.compare(0, dir.size() + 1, dir + "\\") == 0) return false;
    return true;
  }
  // Keeps the order in which the calls were made, so a test can compare both the count and the
  // sequence.
  std::vector<std::string> CallsStartingWith(const std::string &prefix) const {
    std::vector<std::string> found;
    for (const std::string &c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) found.push_back(c);
    return found;
  }
  // Matches the whole line exactly, unlike CallsStartingWith.
  bool Called(const std::string &call) const { return std::count(calls.begin(), calls.end(), call) != 0; }
};

// The handlers below are plain function pointers with no context argument, so they reach the
// current test's machine through this global, which SetUp points at m_.
FakeMachine *g_machine;
// Built in SetUp as a copy of the plain operations with the write, move, delete and directory
// entries replaced by the Guarded functions.
SystemOps g_files;  // the fake file system with the limited token's read-only directories
// The in-memory file system's own operations; a guarded call forwards to them only after the
// Writable check passes.
const SystemOps *g_plainFiles;

// Installed for both writeWholeFile and writeFileDurably, so every kind of file write is logged in
// writes and refused in a read-only folder with kResultCreateFailed.
int GuardedWrite(const char *path, const void *bytes, uint32_t n) {
  g_machine->writes.push_back(path);
  if (!g_machine->Writable(path)) return kResultCreateFailed;  // CreateFileW: access denied
  return g_plainFiles->writeFileDurably(path, bytes, n);
}
// A move needs both its source and its destination to be writable.
bool GuardedMove(const char *from, const char *to) {
  if (!g_machine->Writable(from) || !g_machine->Writable(to)) return false;
  return g_plainFiles->moveFileDurably(from, to);
}
bool GuardedDelete(const char *path) { return g_machine->Writable(path) && g_plainFiles->deleteFile(path); }
bool GuardedCreateDirectory(const char *path) {
  return g_machine->Writable(path) && g_plainFiles->createDirectory(path);
}

// Returns true only when this call made the name and hands out a non-null handle. The checks run
// in a fixed order: the busy tries are used up first, then the outright failure, then the name
// table is consulted.
bool TryCreateMutex(const char *name, void **handle) {
  g_machine->Call(std::string("create ") + name);
  if (strcmp(name, kUpdateStartedMutexName) == 0) {
    if (g_machine->startedMutexBusyTries > 0) {
      g_machine->startedMutexBusyTries--;
      return false;
    }
    if (g_machine->startedMutexFails) {
      *handle = nullptr;
      return true;
    }
  }
  // set::insert reports false in second when the name was already present.
  bool existed = !g_machine->mutexes.insert(name).second;
  // Only the started mutex gets this treatment: the process already holds it, so the call is
  // logged in startedMutexRecreated and treated as a fresh create instead of a wait that would
  // never end.
  if (existed && strcmp(name, kUpdateStartedMutexName) == 0) {
    // This process holds it already: a real wait would never end.
    g_machine->startedMutexRecreated = true;
    existed = false;
  }
  *handle = existed ? nullptr : reinterpret_cast<void *>(g_machine->mutexes.size());
  return !existed;
}
// Always succeeds and inserts the name whether or not it existed; the test of the update mutex
// made earlier by another process depends on this.
void HoldMutex(const char *name, void **handle) {
  g_machine->Call(std::string("hold ") + name);
  g_machine->mutexes.insert(name);
  *handle = reinterpret_cast<void *>(g_machine->mutexes.size());
}
// Logged as "open", so the lookup of the failed mutex shows up in the call sequences as an "open"
// line.
bool MutexExists(const char *name) {
  g_machine->Call(std::string("open ") + name);
  return g_machine->mutexes.count(name) != 0;
}
void CloseClient() { g_machine->Call("close client"); }
void CloseListener() { g_machine->Call("close listener"); }
// Checked in this order: a missing path answers 2, a locked one kSharingViolation, a path under a
// read-only folder kAccessDenied, and anything else 0.
uint32_t OpenExclusive(const char *path) {
  g_machine->Call(std::string("probe ") + path);
  if (!g_machine->fs.Exists(path)) return 2;
  if (g_machine->fs.Locked(path)) return kSharingViolation;
  return g_machine->Writable(path) ? 0 : kAccessDenied;
}
const char *InstallDirectory(const RunState *) { return g_machine->standardDir.c_str(); }
bool SamePath(const char *a, const char *b) {
  return g_machine->samePathIgnoringCase ? FakeSystem::Fold(a) == FakeSystem::Fold(b) : strcmp(a, b) == 0;
}
bool Vista() { return g_machine->vista; }
// Inside the elevated copy this is false whatever notElevated says, so the copy never asks for
// another copy.
bool NotElevated() { return !g_machine->elevated && g_machine->notElevated; }
bool RegisterUninstall(const RunState *, const char *directory) {
  g_machine->Call(std::string("register ") + directory);
  return true;
}
// The words are appended directly after the directory, giving lines such as "launch <dir>
// /UPDATECOMPLETE".
bool LaunchClient(const RunState *, const char *directory, const char *words) {
  g_machine->Call(std::string("launch ") + directory + (words ? words : ""));
  return g_machine->launchWorks;
}
bool LaunchClientUpdateError(const RunState *, const char *path, int code) {
  g_machine->Call(std::string("launch error ") + path + " " + std::to_string(code));
  return g_machine->launchErrorWorks;
}
void StartProgressWindow(const RunState *) { g_machine->Call("window"); }
// The question is logged with the failing code, for example "ask 14", before whileAsked runs and
// before the answer is taken.
bool AskRetry(RunProgress *, int code) {
  g_machine->Call("ask " + std::to_string(code));
  if (g_machine->whileAsked) g_machine->whileAsked();
  if (g_machine->retryAnswers.empty()) return false;
  bool answer = g_machine->retryAnswers.front();
  g_machine->retryAnswers.pop_front();
  return answer;
}

// NewRun and RunElevatedCopy need the table's address before its definition further down.
extern const UpdateSystem kFakeUpdateSystem;

// A process's run state before its first attempt, over its record.
UpdateRun NewRun(RunState *state) {
  state->payloadBody = reinterpret_cast<const uint8_t *>(g_machine->body.data());
  state->payloadLength = static_cast<uint32_t>(g_machine->body.size());
  UpdateRun run = {};
  run.system = &kFakeUpdateSystem;
  run.state = state;
  return run;
}

// The copy gets the parameters as its command line after the program path:
// split and run the way the installer itself does.
bool RunElevatedCopy(const char *parameters, uint32_t *exitCode) {
  g_machine->copyParameters.push_back(parameters);
  g_machine->Call("runas");
  if (!g_machine->copyStarts) return false;
  if (g_machine->copyExitSet) {
    *exitCode = g_machine->copyExit;
    return true;
  }
  // The program path is prepended in quotes so that slot 0 of the split is the program; the
  // parameters already begin with a space.
  std::string line = std::string("\"C:\\Downloads\\QuarnelBetaSetup.exe\"") + parameters;
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  char *slots[kArgumentSlots];
  int count = SplitCommandLine(buffer.data(), slots, kArgumentSlots);
  InstallerOptions options = {};
  OptionPass pass;
  // The options are parsed from slot 1 on, skipping the program.
  RunOptionPass(slots + 1, count - 1, &options, &pass);
  EXPECT_GE(pass.updateAt, 0) << parameters;
  // Without an update option there is nothing to run, so this counts as a copy that did not start.
  if (pass.updateAt < 0) return false;
  RunState copyState = {};
  copyState.forwardArgsHead = pass.forwardArgsHead;
  copyState.forwardArgsTail = pass.forwardArgsTail;
  UpdateRun copy = NewRun(&copyState);
  // Must be set before the nested run starts so its calls carry the "copy " prefix and its writes
  // reach the read-only old folder; it is cleared again right after.
  g_machine->elevated = true;
  // Skips the program slot, the updateAt option slots before the update switch, and the switch
  // itself. For ' "/mu" "work" /UPDATE "<exe>" 8 ...' this gives updateAt 2 and first 4, so the
  // nested run sees the exe, then "8", then the trailing words, which it ignores.
  const int first = 1 + pass.updateAt + 1;
  *exitCode = static_cast<uint32_t>(RunUpdateModeWith(&copy, slots + first, count - first));
  g_machine->elevated = false;
  // Freed once the nested run has returned, since copyState only borrowed these strings.
  free(pass.forwardArgsHead);
  free(pass.forwardArgsTail);
  return true;
}

const RunServices kFakeServices = {
    .tryCreateMutex = TryCreateMutex,
    .isVistaOrLaterNt = Vista,
    .isNotElevated = NotElevated,
    .installDirectory = InstallDirectory,
    .closeRunningClient = CloseClient,
    .closeHttpsListener = CloseListener,
    .registerUninstallEntry = RegisterUninstall,
    .launchClient = LaunchClient,
    .startProgressWindow = StartProgressWindow,
    .askRetry = AskRetry,
};

// Its files entry points at g_files, so the parent run and the elevated copy both go through the
// Writable checks.
const UpdateSystem kFakeUpdateSystem = {
    .files = &g_files,
    .services = &kFakeServices,
    .holdMutex = HoldMutex,
    .mutexExists = MutexExists,
    .openExclusive = OpenExclusive,
    .isSamePath = SamePath,
    .runElevatedCopy = RunElevatedCopy,
    .launchClientUpdateError = LaunchClientUpdateError,
};

// Sorted the way Tree lists them; used whenever a folder should hold exactly the new client.
const std::vector<std::string> kNewFiles = {"Data\\locale.pak=new data", "QuarnelBeta.exe=new exe"};

class UpdateRunTest : public ::testing::Test {
 protected:
  // Also called directly inside table-driven tests to reset everything between cases.
  void SetUp() override {
    // The machine is rebuilt before g_machine and g_plainFiles are taken from it, so no pointer
    // refers to the previous case's file system.
    m_ = FakeMachine();
    g_machine = &m_;
    g_plainFiles = m_.fs.Ops();
    // Copies the plain operations first and then overrides single entries, so sleeping, reading
    // and the other operations stay unguarded.
    g_files = *g_plainFiles;
    g_files.writeWholeFile = GuardedWrite;
    g_files.writeFileDurably = GuardedWrite;
    g_files.moveFileDurably = GuardedMove;
    g_files.deleteFile = GuardedDelete;
    g_files.createDirectory = GuardedCreateDirectory;
    m_.fs.AddFile(kOldExe, "old exe");
    m_.fs.AddFile(std::string(kOldDir) + "\\Data\\locale.pak", "old data");
    // Only the parent of the standard folder exists, so a test can tell whether the run created
    // that folder.
    m_.fs.AddDirectory("C:\\users\\me\\AppData\\Roaming");
    state_ = RunState();
    // Rebuilt after state_ is cleared, so the run points at this case's state and body.
    run_ = NewRun(&state_);
  }
  void MakeOldDirectoryReadOnly() { m_.readOnly.insert(FakeSystem::Fold(kOldDir)); }
  // The first argument is the target exe and the second, when present, the flags.
  int Mode(std::vector<const char *> args) { return RunUpdateModeWith(&run_, args.data(), static_cast<int>(args.size())); }
  // Files of the old directory other than the ones the test put there.
  std::vector<std::string> OldTree() const { return Without(m_.fs.Tree(kOldDir), "inst_ver.dat"); }
  std::vector<std::string> StandardTree() const { return Without(m_.fs.Tree(kStandardDir), "inst_ver.dat"); }
  // Drops only entries whose name is exactly the given file at the top level, so the version file
  // written alongside is left out of comparisons whatever it holds.
  static std::vector<std::string> Without(std::vector<std::string> tree, const std::string &name) {
    tree.erase(std::remove_if(tree.begin(), tree.end(),
                              [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; }),
               tree.end());
    return tree;
  }
  static std::vector<std::string> OldFiles() { return {"Data\\locale.pak=old data", "QuarnelBeta.exe=old exe"}; }
  static std::vector<std::string> NewFilesWithMarker() {
    // The extra empty ".redir" file beside the exe is the marker the tests expect after the old
    // folder has been updated and the files also go to the standard folder.
    return {"Data\\locale.pak=new data", "QuarnelBeta.exe=new exe", "QuarnelBeta.exe.redir="};
  }

  FakeMachine m_;
  RunState state_;
  UpdateRun run_;
};

TEST_F(UpdateRunTest, WritableTargetIsUpdatedInPlaceAndTheClientRestarted) {
  EXPECT_EQ(Mode({kOldExe}), 0);
  // The window comes first, then the update mutex is held and the started mutex created, the
  // client and listener are closed, the veto mutex is looked up, the exe is probed, and only then
  // are the uninstall entry registered and the client launched.
  const std::vector<std::string> expected = {
      "window",
      "hold QuarnelBeta Update Mutex",
      "create QuarnelBeta Update Started Mutex",
      "close client",
      "close listener",
      "open QuarnelBeta Update Failed Mutex",
      std::string("probe ") + kOldExe,
      std::string("register ") + kOldDir,
      std::string("launch ") + kOldDir + " /UPDATECOMPLETE",
  };
  EXPECT_EQ(m_.calls, expected);
  EXPECT_EQ(m_.fs.sleeps, std::vector<uint32_t>{kUpdatePollMs});  // the wait sleeps before its first try
  EXPECT_EQ(OldTree(), kNewFiles);
  EXPECT_FALSE(m_.fs.Exists(kStandardDir));
}

// Other runs rely on the name while this process lives: it is held also when
// another process made it first (and may end before this run does).
TEST_F(UpdateRunTest, UpdateMutexIsHeldAlsoWhenItExistedBefore) {
  // Made to exist beforehand, as if another process had created it first.
  m_.mutexes.insert(kUpdateMutexName);
  EXPECT_EQ(Mode({kOldExe}), 0);
  EXPECT_NE(run_.updateMutex, nullptr);
  EXPECT_EQ(OldTree(), kNewFiles);
}

TEST_F(UpdateRunTest, StartedMutexIsWaitedForWhileAnotherProcessHoldsIt) {
  // Three busy answers give four creates and, since each try is preceded by one poll sleep, four
  // sleeps.
  m_.startedMutexBusyTries = 3;
  EXPECT_EQ(Mode({kOldExe, "2"}), 0);
  EXPECT_EQ(m_.CallsStartingWith("create QuarnelBeta Update Started Mutex").size(), 4u);
  EXPECT_EQ(m_.fs.sleeps, std::vector<uint32_t>(4, kUpdatePollMs));
  // Nothing is closed or written before the wait is over.
  EXPECT_EQ(m_.calls[5], "create QuarnelBeta Update Started Mutex");
  EXPECT_EQ(m_.calls[6], "close client");
}

// A started mutex that cannot be created still lets the run go on, with a null handle kept in the
// run.
TEST_F(UpdateRunTest, StartedMutexThatCannotBeCreatedEndsTheWait) {
  m_.startedMutexFails = true;
  EXPECT_EQ(Mode({kOldExe, "2"}), 0);
  EXPECT_EQ(run_.startedMutex, nullptr);
  EXPECT_EQ(OldTree(), kNewFiles);
}

TEST_F(UpdateRunTest, FailedMutexStopsWithZeroAfterClosingTheClientAndWritesNothing) {
  m_.mutexes.insert(kUpdateFailedMutexName);
  MakeOldDirectoryReadOnly();  // would relocate otherwise
  // Flags 0, 1 and 3 all stop with 0 once the veto mutex is found: no probe, question or launch
  // follows, and no copy is asked for.
  for (const char *flags : {"0", "1", "3"}) {
    m_.calls.clear();
    EXPECT_EQ(Mode({kOldExe, flags}), 0) << flags;
    EXPECT_TRUE(m_.Called("close client"));
    EXPECT_TRUE(m_.Called("close listener"));
    EXPECT_TRUE(m_.CallsStartingWith("launch").empty()) << flags;
    EXPECT_TRUE(m_.CallsStartingWith("ask").empty()) << flags;
    EXPECT_TRUE(m_.CallsStartingWith("probe").empty()) << flags;
  }
  EXPECT_EQ(OldTree(), OldFiles());
  EXPECT_FALSE(m_.fs.Exists(kStandardDir));
  EXPECT_TRUE(m_.copyParameters.empty());
}

// A target whose folder holds no install (a path into the user's Documents)
// names no client: 28 before any window, mutex, client or file is touched,
// also for the elevated copy and whatever the flags ask.
TEST_F(UpdateRunTest, TargetFolderWithoutAnInstallGives28AndTouchesNothing) {
  const std::string documents = "C:\\users\\me\\Documents";
  const std::string target = documents + "\\QuarnelBeta.exe";
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;  // in Documents
    bool installed;
  } cases[] = {
      {"the user's files only", {{"data\\thesis.docx", "thesis"}, {"~tmp notes.txt", "notes"}}, false},
      {"a version file of another size", {{"inst_ver.dat", "short"}, {"data\\thesis.docx", "thesis"}}, false},
      {"a folder named as the client", {{"QuarnelBeta.exe\\x", "x"}, {"data\\thesis.docx", "thesis"}}, false},
      {"a version file", {{"inst_ver.dat", std::string(20, 'v')}}, true},
      {"the client", {{"QuarnelBeta.exe", "old exe"}}, true},
  };
  for (const Case &c : cases) {
    for (const char *flags : {"0", "1", "8", "-1"}) {
      SetUp();
      for (const auto &f : c.files) m_.fs.AddFile(documents + "\\" + f.first, f.second);
      std::vector<std::string> before = m_.fs.Tree(documents);
      int result = Mode({target.c_str(), flags});
      // Flags "0" and "1" get the plain code, while "8" and "-1" get it through UpdateRunExitCode;
      // for example flags "8" expect UpdateRunExitCode(kResultInvalidArguments).
      int refused = strcmp(flags, "0") == 0 || strcmp(flags, "1") == 0 ? kResultInvalidArguments
                                                                      : UpdateRunExitCode(kResultInvalidArguments);
      if (c.installed) {
        // For an installed folder only the refusal is ruled out; the outcome of the run itself is
        // not checked here.
        EXPECT_NE(result, refused) << c.name << " " << flags;
        continue;
      }
      EXPECT_EQ(result, refused) << c.name << " " << flags;
      // An empty call list proves that no window, mutex, client or probe was touched before the
      // refusal.
      EXPECT_EQ(m_.calls, std::vector<std::string>()) << c.name << " " << flags;
      EXPECT_EQ(m_.fs.Tree(documents), before) << c.name << " " << flags;
      EXPECT_FALSE(m_.fs.Exists(kStandardDir)) << c.name << " " << flags;
    }
  }
}

// When the old directory is left alone and when the files go to the
// standard install directory instead.
TEST_F(UpdateRunTest, RelocationNeedsAnUnwritableOtherDirectoryAndNoBit16) {
  struct Case {
    const char *name;
    const char *flags;
    bool readOnly;
    std::string standardDir;
    bool relocates;
  } cases[] = {
      {"writable", "6", false, kStandardDir, false},
      {"read-only", "6", true, kStandardDir, true},
      {"read-only, bit 16", "22", true, kStandardDir, false},
      {"read-only, standard directory in other letter case", "6", true, "c:\\PROGRAM FILES\\quarnelbeta", false},
  };
  for (const Case &c : cases) {
    SetUp();
    if (c.readOnly) MakeOldDirectoryReadOnly();
    m_.standardDir = c.standardDir;
    int result = Mode({kOldExe, c.flags});
    if (c.relocates) {
      EXPECT_EQ(result, 0) << c.name;
      EXPECT_EQ(OldTree(), OldFiles()) << c.name;
      EXPECT_EQ(Without(m_.fs.Tree(c.standardDir), "inst_ver.dat"), kNewFiles) << c.name;
      EXPECT_TRUE(m_.Called("register " + c.standardDir)) << c.name;
    } else if (c.readOnly) {
      EXPECT_EQ(result, kResultCreateFailed) << c.name;  // the extraction fails in place
      EXPECT_EQ(OldTree(), OldFiles()) << c.name;
      EXPECT_TRUE(m_.CallsStartingWith("register").empty()) << c.name;
    } else {
      EXPECT_EQ(result, 0) << c.name;
      EXPECT_EQ(OldTree(), kNewFiles) << c.name;
    }
    EXPECT_TRUE(m_.copyParameters.empty()) << c.name;  // bit 2 leaves the old location alone
    EXPECT_TRUE(m_.CallsStartingWith("launch").empty()) << c.name;  // bit 1
  }
}

// The write test is the write whose path contains kWriteTestFileName.
bool IsWriteTest(const std::string &path) { return path.find(kWriteTestFileName) != std::string::npos; }

// Flags 2 and 18 differ only in bit 16. The test write is attempted once only while relocation is
// still possible: bit 16 clear, distinct folders, and the client not already refused.
TEST_F(UpdateRunTest, DirectoryIsWriteTestedOnlyWhenRelocationIsStillOpen) {
  struct Case {
    const char *name;
    const char *flags;
    bool clientDenied;
    std::string standardDir;
    bool tested;
  } cases[] = {
      {"writable", "2", false, kStandardDir, true},
      {"bit 16", "18", false, kStandardDir, false},
      {"same directory", "2", false, kOldDir, false},
      {"client denied already", "2", true, kStandardDir, false},
  };
  for (const Case &c : cases) {
    SetUp();
    // Only the exe is read-only, so the probe answers kAccessDenied while the folder itself stays
    // writable.
    if (c.clientDenied) m_.readOnly.insert(FakeSystem::Fold(kOldExe));
    m_.standardDir = c.standardDir;
    Mode({kOldExe, c.flags});
    EXPECT_EQ(std::count_if(m_.writes.begin(), m_.writes.end(), IsWriteTest), c.tested ? 1 : 0) << c.name;
    // Whenever the test write is made, it is gone again afterwards.
    EXPECT_FALSE(m_.fs.Exists(std::string(kOldDir) + "\\" + kWriteTestFileName)) << c.name;
  }
}

// With only the exe read-only, the probe's access-denied answer alone sends the files to the
// standard folder, and the old exe keeps its old content.
TEST_F(UpdateRunTest, AccessDeniedOnTheClientRelocatesWithoutTheWriteTest) {
  // The directory itself takes new files, but the client cannot be opened
  // for writing: that alone relocates.
  m_.readOnly.insert(FakeSystem::Fold(kOldExe));
  EXPECT_EQ(Mode({kOldExe, "6"}), 0);
  EXPECT_EQ(StandardTree(), kNewFiles);
  EXPECT_EQ(m_.fs.Content(kOldExe), "old exe");
}

TEST_F(UpdateRunTest, LockedClientGivesFourteenAfterTheRetries) {
  m_.fs.Lock(kOldExe);
  EXPECT_EQ(Mode({kOldExe, "2"}), kResultFileInUse);
  // With flags 2 there is a single attempt, which probes 21 times before giving up; the retry test
  // below counts 21 per attempt as well.
  EXPECT_EQ(m_.CallsStartingWith("probe").size(), 21u);
  EXPECT_EQ(OldTree(), OldFiles());
}

TEST_F(UpdateRunTest, ClientLockedForAFewSecondsIsUpdatedOnceFree) {
  // The lock carries a 3000 argument; the run's repeated probes outlast it and the update then
  // goes through.
  m_.fs.Lock(kOldExe, 3000);
  EXPECT_EQ(Mode({kOldExe, "0"}), 0);
  EXPECT_EQ(OldTree(), kNewFiles);
}

TEST_F(UpdateRunTest, LimitedTokenUpdatesTheOldLocationThroughTheElevatedCopyFirst) {
  MakeOldDirectoryReadOnly();
  // These forwarded words surround the update switch in the copy's parameters; the copy is always
  // asked with flags 8.
  state_.forwardArgsHead = " \"/mu\" \"work\"";
  state_.forwardArgsTail = " \"/installer_name\" \"Setup.exe\"";
  m_.standardDir = "C:\\users\\me\\AppData\\Roaming\\QuarnelBeta-work";
  EXPECT_EQ(Mode({kOldExe}), 0);
  ASSERT_EQ(m_.copyParameters.size(), 1u);
  EXPECT_EQ(m_.copyParameters[0], std::string(" \"/mu\" \"work\" /UPDATE \"") + kOldExe +
                                      "\" 8 \"/installer_name\" \"Setup.exe\"");
  // The copy only probes, marks and extracts; the parent then writes the
  // standard directory and starts the client there.
  EXPECT_EQ(m_.CallsStartingWith("copy "), std::vector<std::string>{std::string("copy probe ") + kOldExe});
  // The copy writes the new files and the marker into the old folder, while the parent writes the
  // standard folder and launches the client from there.
  EXPECT_EQ(OldTree(), NewFilesWithMarker());
  EXPECT_EQ(Without(m_.fs.Tree(m_.standardDir), "inst_ver.dat"), kNewFiles);
  EXPECT_EQ(m_.calls.back(), "launch " + m_.standardDir + " /UPDATECOMPLETE");
  EXPECT_EQ(m_.CallsStartingWith("create").size() + m_.CallsStartingWith("hold").size(), 2u);  // the copy takes no mutex
}

TEST_F(UpdateRunTest, WithoutALimitedTokenOnVistaTheOldLocationIsWrittenDirectly) {
  struct Case {
    const char *name;
    bool vista;
    bool notElevated;
    // IsNotElevated answers false also when the token query fails.
  } cases[] = {{"XP", false, true}, {"elevated", true, false}, {"token query failed", true, false}};
  for (const Case &c : cases) {
    // The old directory refuses this process: the marker cannot be written
    // and that ends the run before the standard directory.
    SetUp();
    m_.vista = c.vista;
    m_.notElevated = c.notElevated;
    MakeOldDirectoryReadOnly();
    EXPECT_EQ(Mode({kOldExe, "2"}), kResultCreateFailed) << c.name;
    EXPECT_TRUE(m_.copyParameters.empty()) << c.name;
    // The last write attempted is the marker beside the exe, and its refusal ends the run before
    // the standard folder is created.
    EXPECT_EQ(m_.writes.back(), std::string(kOldExe) + ".redir") << c.name;
    EXPECT_FALSE(m_.fs.Exists(kStandardDir)) << c.name;

    // Only the write test failed: both locations get the new files.
    SetUp();
    m_.vista = c.vista;
    m_.notElevated = c.notElevated;
    // Now only the test write fails, with error 13, so the old folder is still updated and marked
    // and the files also go to the standard folder.
    m_.fs.failWriteOf = std::string(kOldDir) + "\\" + kWriteTestFileName;
    m_.fs.writeFailure = 13;
    EXPECT_EQ(Mode({kOldExe, "0"}), 0) << c.name;
    EXPECT_TRUE(m_.copyParameters.empty()) << c.name;
    EXPECT_EQ(OldTree(), NewFilesWithMarker()) << c.name;
    EXPECT_EQ(StandardTree(), kNewFiles) << c.name;
    EXPECT_EQ(m_.calls.back(), std::string("launch ") + kStandardDir + " /UPDATECOMPLETE") << c.name;
  }
}

// Bit 4 sends the files to the standard folder without a copy, without the marker and without
// touching the old files.
TEST_F(UpdateRunTest, BitFourRelocatesWithoutTouchingTheOldLocation) {
  MakeOldDirectoryReadOnly();
  EXPECT_EQ(Mode({kOldExe, "4"}), 0);
  EXPECT_TRUE(m_.copyParameters.empty());
  EXPECT_EQ(OldTree(), OldFiles());
  EXPECT_EQ(StandardTree(), kNewFiles);
  EXPECT_EQ(m_.calls.back(), std::string("launch ") + kStandardDir + " /UPDATECOMPLETE");
}

TEST_F(UpdateRunTest, CopyResultsComeBackAsTheParentsResultBeforeTheStandardDirectory) {
  struct Case {
    const char *name;
    bool starts;
    uint32_t exitCode;
    int result;
  } cases[] = {
      {"prompt refused", false, 0, 16},
      {"copy could not write", true, 1013, 13},
      {"copy found the client in use", true, 1014, 14},
      {"copy crashed", true, 0xC0000005u, 15},
      {"copy killed", true, 1, 15},
      {"copy ran another run", true, 28, 15},
      {"copy above the range", true, 1101, 15},
  };
  for (const Case &c : cases) {
    SetUp();
    MakeOldDirectoryReadOnly();
    m_.copyStarts = c.starts;
    m_.copyExitSet = true;
    m_.copyExit = c.exitCode;
    EXPECT_EQ(Mode({kOldExe, "2"}), c.result) << c.name;
    // In each of these cases the parent stops before creating the standard folder or registering
    // anything.
    EXPECT_FALSE(m_.fs.Exists(kStandardDir)) << c.name;
    EXPECT_TRUE(m_.CallsStartingWith("register").empty()) << c.name;
  }
}

TEST_F(UpdateRunTest, FailureInTheStandardDirectoryAfterTheCopyKeepsTheOldLocationUpdated) {
  MakeOldDirectoryReadOnly();
  // The parent of the standard folder is read-only as well, so the parent's own extraction fails
  // after the copy has already updated and marked the old folder.
  m_.readOnly.insert(FakeSystem::Fold("C:\\users\\me\\AppData\\Roaming"));
  EXPECT_EQ(Mode({kOldExe, "2"}), kResultCreateFailed);
  EXPECT_EQ(OldTree(), NewFilesWithMarker());
  EXPECT_FALSE(m_.fs.Exists(kStandardDir));
}

TEST_F(UpdateRunTest, ElevatedCopyModeOnlyMarksAndExtracts) {
  // Flags 8 alone succeed with kResultUpdateBase, making only the probe call: no window, mutex,
  // client or sleep.
  EXPECT_EQ(Mode({kOldExe, "8"}), kResultUpdateBase);
  EXPECT_EQ(m_.calls, std::vector<std::string>{std::string("probe ") + kOldExe});  // no window, mutex or client
  EXPECT_EQ(OldTree(), NewFilesWithMarker());
  EXPECT_TRUE(m_.fs.sleeps.empty());
}

TEST_F(UpdateRunTest, ElevatedCopyModeResultsAreOffsetByAThousand) {
  struct Case {
    const char *name;
    const char *flags;
    int exitCode;
  } cases[] = {
      {"client in use", "8", 1014},
      {"every bit", "-1", 1014},  // bit 3 wins: no retry, no error start
  };
  for (const Case &c : cases) {
    SetUp();
    m_.fs.Lock(kOldExe);
    EXPECT_EQ(Mode({kOldExe, c.flags}), c.exitCode) << c.name;
    EXPECT_TRUE(m_.CallsStartingWith("launch").empty()) << c.name;
    EXPECT_TRUE(m_.CallsStartingWith("ask").empty()) << c.name;
    EXPECT_FALSE(m_.Called("window")) << c.name;
    EXPECT_FALSE(m_.fs.Exists(std::string(kOldExe) + ".redir")) << c.name;
  }
  SetUp();
  MakeOldDirectoryReadOnly();
  // When the copy cannot write the marker, its result is kResultCreateFailed passed through
  // UpdateRunExitCode and the old files stay.
  EXPECT_EQ(Mode({kOldExe, "8"}), UpdateRunExitCode(kResultCreateFailed));  // the marker cannot be written
  EXPECT_EQ(OldTree(), OldFiles());
}

TEST_F(UpdateRunTest, RetryRunsAFullSecondAttemptWithoutWaitingOnItsOwnMutexes) {
  struct Case {
    const char *name;
    int firstResult;
  } cases[] = {{"directory read-only", 13}, {"client held open", 14}};
  for (const Case &c : cases) {
    SetUp();
    // Pointing the standard folder at the old one rules out relocation, so each attempt fails in
    // place.
    m_.standardDir = kOldDir;  // no relocation
    if (c.firstResult == 13) {
      MakeOldDirectoryReadOnly();
      // The failure is removed while the question is open, so the retried attempt succeeds.
      m_.whileAsked = [this] { m_.readOnly.clear(); };
    } else {
      m_.fs.Lock(kOldExe);
      m_.whileAsked = [this] { m_.fs.Unlock(kOldExe); };
    }
    m_.retryAnswers = {true};
    EXPECT_EQ(Mode({kOldExe, "1"}), 0) << c.name;
    EXPECT_EQ(m_.CallsStartingWith("ask"), std::vector<std::string>{"ask " + std::to_string(c.firstResult)})
        << c.name;
    // The mutexes once; the client closing, veto test and probe again.
    EXPECT_EQ(m_.CallsStartingWith("create").size() + m_.CallsStartingWith("hold").size(), 2u) << c.name;
    EXPECT_FALSE(m_.startedMutexRecreated) << c.name;
    EXPECT_EQ(m_.CallsStartingWith("close client").size(), 2u) << c.name;
    EXPECT_EQ(m_.CallsStartingWith("open QuarnelBeta Update Failed Mutex").size(), 2u) << c.name;
    EXPECT_EQ(OldTree(), kNewFiles) << c.name;
    EXPECT_EQ(m_.calls.back(), std::string("launch ") + kOldDir + " /UPDATECOMPLETE") << c.name;
  }
}

TEST_F(UpdateRunTest, RetryIsOfferedForEveryFailedAttemptUntilDeclined) {
  m_.fs.Lock(kOldExe);
  // Two yes answers and then the empty deque's no give three attempts, each with 21 probes, yet
  // still only one window and one pair of mutex calls.
  m_.retryAnswers = {true, true};
  EXPECT_EQ(Mode({kOldExe, "0"}), kResultFileInUse);
  EXPECT_EQ(m_.CallsStartingWith("ask"), (std::vector<std::string>{"ask 14", "ask 14", "ask 14"}));
  EXPECT_EQ(m_.CallsStartingWith("probe").size(), 3u * 21u);
  EXPECT_EQ(m_.CallsStartingWith("create").size() + m_.CallsStartingWith("hold").size(), 2u);
  EXPECT_EQ(m_.CallsStartingWith("window").size(), 1u);
  EXPECT_TRUE(m_.CallsStartingWith("launch").empty());
}

TEST_F(UpdateRunTest, FinalFailureStartsTheClientWithTheCodeOnlyWithBitZero) {
  struct Case {
    const char *name;
    const char *flags;
    bool launchErrorWorks;
    // Bit 0 launches the client with the error; bit 1 skips the question. When the error launch
    // fails, a further question follows with 17.
    std::vector<std::string> tail;  // the calls after the last probe
  } cases[] = {
      {"flags 0: asked, declined", "0", true, {"ask 14"}},
      {"flags 1: asked, then the client told", "1", true,
       {"ask 14", std::string("launch error ") + kOldExe + " 14"}},
      {"flags 1, client does not start", "1", false,
       {"ask 14", std::string("launch error ") + kOldExe + " 14", "ask 17"}},
      {"flags 2: one attempt, no question", "2", true, {}},
      {"flags 3: one attempt, the client told", "3", true, {std::string("launch error ") + kOldExe + " 14"}},
  };
  for (const Case &c : cases) {
    SetUp();
    m_.fs.Lock(kOldExe);
    m_.launchErrorWorks = c.launchErrorWorks;
    EXPECT_EQ(Mode({kOldExe, c.flags}), kResultFileInUse) << c.name;
    // last.base() points just past the last probe, so the slice holds exactly the calls that
    // follow it.
    auto last = std::find_if(m_.calls.rbegin(), m_.calls.rend(),
                             [](const std::string &s) { return s.compare(0, 6, "probe ") == 0; });
    EXPECT_EQ(std::vector<std::string>(last.base(), m_.calls.end()), c.tail) << c.name;
    EXPECT_TRUE(m_.Called("window")) << c.name;
  }
}

TEST_F(UpdateRunTest, SuccessStartsTheClientUnlessBitOne) {
  struct Case {
    const char *flags;
    bool launchWorks;
    int result;
    bool launched;
  } cases[] = {{"0", true, 0, true}, {"0", false, 17, true}, {"2", true, 0, false}, {"1", false, 17, true}};
  for (const Case &c : cases) {
    SetUp();
    m_.launchWorks = c.launchWorks;
    m_.retryAnswers = {};
    EXPECT_EQ(Mode({kOldExe, c.flags}), c.result) << c.flags;
    EXPECT_EQ(m_.Called(std::string("launch ") + kOldDir + " /UPDATECOMPLETE"), c.launched) << c.flags;
    EXPECT_EQ(OldTree(), kNewFiles) << c.flags;  // the files stay installed
  }
}

TEST_F(UpdateRunTest, ArgumentsBeyondTheFlagsAreIgnoredAndMissingFlagsAreZero) {
  // Words after the flags are ignored, so "2" still suppresses the launch.
  EXPECT_EQ(Mode({kOldExe, "2", "16", "/silent"}), 0);
  EXPECT_FALSE(m_.Called(std::string("launch ") + kOldDir + " /UPDATECOMPLETE"));
  SetUp();
  EXPECT_EQ(Mode({kOldExe}), 0);
  EXPECT_TRUE(m_.Called(std::string("launch ") + kOldDir + " /UPDATECOMPLETE"));
  SetUp();
  // Flags that do not parse count as 0 and the client is launched, while "3x" behaves like 3 and
  // suppresses the launch.
  EXPECT_EQ(Mode({kOldExe, "abc"}), 0);
  EXPECT_TRUE(m_.Called(std::string("launch ") + kOldDir + " /UPDATECOMPLETE"));
  SetUp();
  EXPECT_EQ(Mode({kOldExe, "3x"}), 0);
  EXPECT_FALSE(m_.Called(std::string("launch ") + kOldDir + " /UPDATECOMPLETE"));
}

}  // namespace
