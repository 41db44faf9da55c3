// Crash-state explorer: an extraction over an older version is recorded as
// the sequence of changes it makes to the in-memory file system; then the
// machine is stopped after every prefix of that sequence, and each state left
// behind must recover to exactly the old or exactly the new version, with an
// "inst_ver.dat" that names it, files and directories alike. From every
// state the runs that go on: the same installer again (it must end with the
// new version), and one that fails on a held file, started from the
// recovered tree and from the crash state itself (it must leave the version
// recovery finds, every byte, or the journal for the next run to finish).
// Every run after the crash has a process id of its own, as it would.
//
// The power-loss model adds the states a power cut can leave: data written
// but not flushed comes back as zeros of the same length or as the file's
// earlier content, and changes of names (creates, moves, deletes) after the
// last write-through move may be lost: from the end, in order, or any one or
// two of them alone (a change is lost with those it depends on).
//
// Two models of a hostile folder follow: a temporary file that vanished (an
// antivirus quarantined it) in every crash state must never cost an old
// file; and a link planted in every crash state, or swapped in before any
// change of a run, must never make recovery or a run change anything
// outside the target. A file link acts as it does under Wine: it is listed
// as a plain file, and moving or deleting it acts on its target.
//
// A last model lets another process try, at every call a run makes into
// the system, to swap a directory of the target for a junction (rename it
// away, put a link to it in its place), which fails on a directory the run
// holds: nothing outside may change.
//
// QN_CRASH_NO_RECOVERY=1 hides the journal from the extraction,
// QN_CRASH_NO_FLUSH=1 writes without flushing, and QN_CRASH_NO_HOLD=1 makes
// holding a directory only look at it, to show that the explorer finds the
// broken trees or the writes outside each would leave.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_strings.h"
#include "common/result_codes.h"
#include "payload/extract/extract.h"
#include "payload/txn/transaction.h"
#include "payload/txn/txn_journal.h"
#include "txn_fake_system.h"

namespace {

using namespace archive_strings;
const char kTarget[] = "C:\\T";
const char kOutside[] = "C:\\O";  // where planted links lead

std::string At(const std::string &relative) { return std::string(kTarget) + "\\" + relative; }

bool IsTemp(const std::string &line) { return line.compare(0, 4, "~TMP") == 0 || line.compare(0, 4, "~tmp") == 0; }

// The files and directories below the target, leftovers of temporary names
// left out or not.
std::vector<std::string> TreeOf(const FakeSystem &fs, bool withTemp) {
  std::vector<std::string> tree;
  for (const std::string &line : fs.Entries(kTarget)) {
    if (withTemp || !IsTemp(line)) tree.push_back(line);
  }
  return tree;
}

// ---- Hiding the journal (recovery switched off) -----------------------------

SystemOps g_blind;
const SystemOps *g_seeing;
bool HidesJournal(const char *path) {
  std::string p = FakeSystem::Fold(path);
  std::string name = FakeSystem::Fold(kTxnJournalName);
  return p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0;
}
bool BlindExists(const char *path) { return !HidesJournal(path) && g_seeing->pathExists(path); }

const SystemOps *OpsOf(FakeSystem &fs) {
  const SystemOps *ops = fs.Ops();
  g_seeing = ops;
  g_blind = *ops;
  if (getenv("QN_CRASH_NO_RECOVERY")) g_blind.pathExists = BlindExists;
  if (getenv("QN_CRASH_NO_FLUSH")) fs.flushes = false;
  if (getenv("QN_CRASH_NO_HOLD")) fs.holds = false;
  return &g_blind;
}

// ---- Rebuilding crash states from the log ---------------------------------

bool ChangesNames(FakeOp::Kind kind) { return kind != FakeOp::kFlush; }

enum DataLoss { kNoLoss, kZeros, kEarlierContent };

bool ParentIsDirectory(const FakeSystem &fs, const std::string &path) {
  size_t slash = path.find_last_of('\\');
  return slash == std::string::npos || slash <= 2 || fs.IsDirectory(path.substr(0, slash));
}

// The state after the first `count` changes, of which the name changes in
// `lost` never reach the disk, nor any that needs one of them (a move of a
// file whose creation was lost); unflushed data then reads as `loss` says.
FakeSystem Replay(const FakeSystem &start, const std::vector<FakeOp> &log, size_t count,
                  const std::set<size_t> &lost, DataLoss loss) {
  FakeSystem fs = start;
  fs.log.clear();
  struct Data {
    bool flushed;
    std::string earlier;
  };
  std::map<std::string, Data> written;  // folded path of each file written in the run
  for (size_t i = 0; i < count; i++) {
    const FakeOp &op = log[i];
    if (ChangesNames(op.kind) && lost.count(i)) continue;
    std::string from = FakeSystem::Fold(op.path);
    bool moves = op.kind == FakeOp::kMove || op.kind == FakeOp::kMoveThrough;
    if ((moves || op.kind == FakeOp::kDelete) && !fs.Exists(op.path)) continue;
    if ((moves || op.kind == FakeOp::kWrite || op.kind == FakeOp::kMakeDirectory) &&
        !ParentIsDirectory(fs, moves ? op.to : op.path))
      continue;
    if (op.kind == FakeOp::kRemoveDirectory && !fs.Children(op.path).empty()) continue;
    if (op.kind == FakeOp::kFlush) {
      if (written.count(from)) written[from].flushed = true;
      continue;
    }
    if (op.kind == FakeOp::kWrite) written[from] = Data{false, fs.Exists(op.path) ? fs.Content(op.path) : ""};
    if (moves) {
      std::string to = FakeSystem::Fold(op.to);
      written.erase(to);
      if (written.count(from)) written[to] = written[from];
      written.erase(from);
    }
    if (op.kind == FakeOp::kDelete) written.erase(from);
    fs.Apply(op);
  }
  if (loss != kNoLoss) {
    for (auto &w : written) {
      if (w.second.flushed) continue;
      FakeNode &node = fs.nodes[w.first];
      node.content = loss == kZeros ? std::string(node.content.size(), '\0') : w.second.earlier;
    }
  }
  return fs;
}

std::set<size_t> From(size_t cut, size_t count) {
  std::set<size_t> lost;
  for (size_t i = cut; i < count; i++) lost.insert(i);
  return lost;
}

// The first change that no power cut can take back any more once the
// first `count` changes are made: the one after the last write-through move.
size_t DurableUpTo(const std::vector<FakeOp> &log, size_t count) {
  size_t durable = 0;
  for (size_t i = 0; i < count; i++) {
    if (log[i].kind == FakeOp::kMoveThrough) durable = i + 1;
  }
  return durable;
}

std::string Key(const FakeSystem &fs) {
  std::string key;
  for (auto &kv : fs.nodes) key += kv.second.path + (kv.second.directory ? "/" : "=" + kv.second.content) + '\n';
  return key;
}

// ---- The explorer ---------------------------------------------------------

struct Scenario {
  const char *what;
  Files oldFiles;
  Files newFiles;
  std::string body;
  bool delta;
  std::string held;  // a file of the old version that the new one replaces
  Files clientFiles = {};  // written by the client itself after the old install ("\\" separators)
};

struct Counts {
  size_t crashPoints = 0, combinations = 0, states = 0, powerLossStates = 0, secondCrashStates = 0;
};

// Process ids of the runs after a crash; the recorded run has FakeSystem's.
enum : uint32_t { kRecoveringPid = 5001, kAgainPid, kFailingPid, kFailingFromCrashPid, kNextPid, kOldPid = 1177 };

bool HasJournal(const FakeSystem &fs) { return fs.Exists(At(kTxnJournalName)); }

class CrashExplorer : public ::testing::Test {
 protected:
  int Extract(FakeSystem &fs, uint32_t pid) {
    fs.pid = pid;
    return ExtractPayload(kTarget, reinterpret_cast<const uint8_t *>(s.body.data()), s.body.size(), OpsOf(fs), nullptr,
                          false);
  }

  int Recover(FakeSystem &fs, uint32_t pid) {
    fs.pid = pid;
    return TxnRecover(kTarget, OpsOf(fs));
  }

  void Prepare(const Scenario &scenario) {
    s = scenario;
    // The old version as the installer itself leaves it.
    initial = FakeSystem();
    initial.pid = kOldPid;
    std::string oldBody = Body(FullArchive(Entries(s.oldFiles)));
    ASSERT_EQ(ExtractPayload(kTarget, reinterpret_cast<const uint8_t *>(oldBody.data()), oldBody.size(),
                             initial.Ops(), nullptr, false),
              0);
    initial.log.clear();
    for (auto &f : s.clientFiles) initial.AddFile(At(f.first), f.second);
    oldTree = TreeOf(initial, true);

    FakeSystem run = initial;
    ASSERT_EQ(Extract(run, 4242), 0);
    newTree = TreeOf(run, true);
    log = run.log;
    ASSERT_NE(oldTree, newTree);
    // The commit is decided when the journal's name goes.
    commitPoint = log.size();
    for (size_t i = 0; i < log.size(); i++) {
      bool takes = log[i].kind == FakeOp::kMove || log[i].kind == FakeOp::kMoveThrough || log[i].kind == FakeOp::kDelete;
      if (takes && HidesJournal(log[i].path.c_str())) commitPoint = i;
    }
    ASSERT_LT(commitPoint, log.size());
    EXPECT_EQ(Key(Replay(initial, log, log.size(), {}, kNoLoss)), Key(run)) << "the log replays the run";
  }

  // Checks one crash state; `decided` tells whether the commit is on disk in
  // it (known for the first crash, not after a second one).
  void Check(const FakeSystem &crashed, const std::string &where, int decided) {
    const std::vector<std::string> *expected = decided < 0 ? nullptr : decided ? &newTree : &oldTree;

    FakeSystem recovered = crashed;
    int recovery = Recover(recovered, kRecoveringPid);
    std::vector<std::string> found = TreeOf(recovered, false);
    bool isOld = found == oldTree, isNew = found == newTree;
    if (recovery != 0 || !(isOld || isNew) || (expected && found != *expected)) {
      ADD_FAILURE() << where << ": recovery gave " << recovery << " and a tree that is "
                    << (isOld ? "old" : isNew ? "new" : "neither old nor new") << "\n"
                    << ::testing::PrintToString(found);
      return;
    }

    // The same installer again: the new version, nothing left over. A delta
    // finds the new files in place of its old ones and changes nothing.
    FakeSystem again = crashed;
    int result = Extract(again, kAgainPid);
    if (s.delta && isNew) {
      EXPECT_EQ(result, kResultNoPreviousVersion) << where;
      EXPECT_EQ(TreeOf(again, false), newTree) << where;
    } else {
      EXPECT_EQ(result, 0) << where;
      EXPECT_EQ(TreeOf(again, true), newTree) << where;
    }

    // A run that fails: the client was started again and holds its file
    // (readable, but it cannot be moved); once after recovery, and once from
    // the crash state, where the held file may be one recovery must move.
    // Then it ends at the version recovery finds, or leaves the journal and
    // the next recovery gets there.
    std::string held = FakeSystem::Fold(At(s.held));
    auto holds = [held](const std::string &from, const std::string &to) {
      return FakeSystem::Fold(from) == held || FakeSystem::Fold(to) == held;
    };
    FakeSystem failing = recovered;
    failing.moveFails = holds;
    EXPECT_NE(Extract(failing, kFailingPid), 0) << where;
    EXPECT_EQ(TreeOf(failing, false), found) << where << ": a failed run changed the version";

    FakeSystem failingFromCrash = crashed;
    failingFromCrash.moveFails = holds;
    EXPECT_NE(Extract(failingFromCrash, kFailingFromCrashPid), 0) << where;
    failingFromCrash.moveFails = nullptr;
    if (HasJournal(failingFromCrash)) EXPECT_EQ(Recover(failingFromCrash, kNextPid), 0) << where;
    EXPECT_EQ(TreeOf(failingFromCrash, false), found)
        << where << ": a failed run from the crash state changed the version";
  }

  // Every prefix of the recorded run, with and without power loss.
  void Explore(Counts *counts) {
    std::set<std::string> seen;
    auto visit = [&](size_t count, const std::set<size_t> &lost, DataLoss loss, const std::string &how) {
      counts->combinations++;
      FakeSystem crashed = Replay(initial, log, count, lost, loss);
      if (!seen.insert(Key(crashed)).second) return;
      counts->states++;
      bool powerCut = loss != kNoLoss || !lost.empty();
      if (powerCut) counts->powerLossStates++;
      std::string where = std::string(s.what) + ", crash after " + std::to_string(count) + " of " +
                          std::to_string(log.size()) + " changes" +
                          (powerCut ? ", power cut losing " + how +
                                          (loss == kZeros ? ", unflushed data zeros"
                                           : loss == kEarlierContent ? ", unflushed data as before" : "")
                                    : "");
      // Decided once the journal's retirement reached the disk.
      Check(crashed, where, count > commitPoint && !lost.count(commitPoint));
    };
    for (size_t count = 0; count <= log.size() && !HasFailure(); count++) {
      counts->crashPoints++;
      size_t durable = DurableUpTo(log, count);
      for (size_t cut = durable; cut <= count && !HasFailure(); cut++) {
        for (DataLoss loss : {kNoLoss, kZeros, kEarlierContent}) {
          visit(count, From(cut, count), loss, "names from " + std::to_string(cut));
        }
      }
      // One or two name changes lost alone, the later ones kept: a disk
      // that reorders what no write-through orders.
      std::vector<size_t> open;
      for (size_t i = durable; i < count; i++) {
        if (ChangesNames(log[i].kind)) open.push_back(i);
      }
      for (size_t a = 0; a < open.size() && !HasFailure(); a++) {
        visit(count, {open[a]}, kNoLoss, "change " + std::to_string(open[a]));
        for (size_t b = a + 1; b < open.size() && !HasFailure(); b++) {
          visit(count, {open[a], open[b]}, kNoLoss,
                "changes " + std::to_string(open[a]) + " and " + std::to_string(open[b]));
        }
      }
    }
  }

  // A kill of the run that comes after the first kill: while it recovers, or
  // anywhere later.
  void ExploreSecondCrash(Counts *counts) {
    for (size_t first = 0; first <= log.size() && !HasFailure(); first++) {
      FakeSystem crashed = Replay(initial, log, first, {}, kNoLoss);
      FakeSystem next = crashed;
      Extract(next, kNextPid);
      std::vector<FakeOp> nextLog = next.log;
      for (size_t second = 0; second < nextLog.size() && !HasFailure(); second++) {
        FakeSystem twice = Replay(crashed, nextLog, second, {}, kNoLoss);
        counts->secondCrashStates++;
        Check(twice, std::string(s.what) + ", crash after " + std::to_string(first) + " changes, then after " +
                         std::to_string(second) + " of the next run's " + std::to_string(nextLog.size()),
              -1);
      }
    }
  }

  // The states a kill leaves, each once.
  std::vector<std::pair<size_t, FakeSystem>> KillStates() {
    std::vector<std::pair<size_t, FakeSystem>> states;
    std::set<std::string> seen;
    for (size_t count = 0; count <= log.size(); count++) {
      FakeSystem crashed = Replay(initial, log, count, {}, kNoLoss);
      if (seen.insert(Key(crashed)).second) states.emplace_back(count, crashed);
    }
    return states;
  }

  // A temporary file of the crashed run is gone: recovery may give up the new
  // content, but never a file that holds anything else, and it ends at
  // exactly the old or the new version, or says it did not.
  void ExploreQuarantine(size_t *states) {
    std::map<std::string, size_t> oldCopies;  // how many old files hold each content
    for (auto &f : s.oldFiles) oldCopies[f.second]++;
    for (auto &[count, crashed] : KillStates()) {
      for (const std::string &name : crashed.Children(kTarget)) {
        if (!IsTemp(name) || FakeSystem::Fold(name) == FakeSystem::Fold(kTxnJournalName)) continue;
        FakeSystem quarantined = crashed;
        quarantined.nodes.erase(FakeSystem::Fold(At(name)));
        std::string where = std::string(s.what) + ", crash after " + std::to_string(count) + " of " +
                            std::to_string(log.size()) + " changes, " + name + " quarantined";
        (*states)++;
        FakeSystem recovered = quarantined;
        int recovery = Recover(recovered, kRecoveringPid);
        // An old file is lost when fewer copies of its content are left than
        // old files held it before (new content may hold the same bytes).
        std::multiset<std::string> before = Contents(quarantined), after = Contents(recovered);
        for (auto &[content, copies] : oldCopies) {
          if (content == crashed.Content(At(name))) continue;  // what the quarantine took
          if (after.count(content) >= std::min(copies, before.count(content))) continue;
          ADD_FAILURE() << where << ": recovery gave " << recovery << " and lost a file holding \"" << content
                        << "\"\n" << ::testing::PrintToString(TreeOf(recovered, true));
          return;
        }
        // The quarantined file itself cannot come back: the old version
        // counts as whole without it, or with the new content at its name.
        std::string gone = "=" + crashed.Content(At(name));
        std::set<std::string> goneNames;
        for (const std::string &line : oldTree) {
          if (line.size() > gone.size() && line.compare(line.size() - gone.size(), gone.size(), gone) == 0)
            goneNames.insert(line.substr(0, line.size() - gone.size() + 1));
        }
        auto withoutGone = [&](const std::vector<std::string> &tree) {
          std::vector<std::string> kept;
          for (const std::string &line : tree) {
            size_t eq = line.find('=');
            if (eq == std::string::npos || !goneNames.count(line.substr(0, eq + 1))) kept.push_back(line);
          }
          return kept;
        };
        std::vector<std::string> found = TreeOf(recovered, false);
        bool oldButIt = !goneNames.empty() && withoutGone(found) == withoutGone(oldTree);
        if (recovery == 0 && found != oldTree && found != newTree && !oldButIt) {
          ADD_FAILURE() << where << ": recovery gave 0 and a tree that is neither old nor new\n"
                        << ::testing::PrintToString(found);
          return;
        }
      }
    }
  }

  // Every file's content below the target, whatever its name (the journal
  // and the version file aside).
  static std::multiset<std::string> Contents(const FakeSystem &fs) {
    std::multiset<std::string> contents;
    std::string prefix = FakeSystem::Fold(kTarget) + "\\";
    for (auto &kv : fs.nodes) {
      if (kv.second.directory || !kv.second.link.empty() || kv.first.compare(0, prefix.size(), prefix) != 0) continue;
      std::string name = kv.first.substr(prefix.size());
      if (name == FakeSystem::Fold(kTxnJournalName) || name == "inst_ver.dat") continue;
      contents.insert(kv.second.content);
    }
    return contents;
  }

  // Replaces what stands at `relative` by a link to a copy of it outside the
  // target, as an attacker with write access to the folder would; false
  // when nothing stands there.
  static bool PlantLink(FakeSystem &fs, const std::string &relative) {
    std::string path = At(relative), outside = std::string(kOutside) + "\\" + relative;
    auto it = fs.nodes.find(FakeSystem::Fold(path));
    if (it == fs.nodes.end() || !it->second.link.empty()) return false;
    if (!it->second.directory) {
      fs.AddFile(outside, it->second.content);
      fs.AddLinkToFile(path, outside);
      return true;
    }
    std::string prefix = FakeSystem::Fold(path) + "\\";
    std::vector<FakeNode> below;
    for (auto next = fs.nodes.lower_bound(prefix); next != fs.nodes.end() && next->first.compare(0, prefix.size(), prefix) == 0;) {
      below.push_back(next->second);
      next = fs.nodes.erase(next);
    }
    fs.AddDirectory(outside);
    for (FakeNode &n : below) {
      std::string moved = outside + n.path.substr(path.size());
      if (n.directory) {
        fs.AddDirectory(moved);
      } else {
        fs.AddFile(moved, n.content);
      }
    }
    fs.nodes.erase(FakeSystem::Fold(path));
    fs.AddDirectoryLink(path, outside);
    return true;
  }

  // Every directory and file below the target that a link could replace.
  static std::vector<std::string> Plantable(const FakeSystem &fs) {
    std::vector<std::string> names;
    std::string prefix = FakeSystem::Fold(kTarget) + "\\";
    for (auto &kv : fs.nodes) {
      if (kv.first.compare(0, prefix.size(), prefix) == 0 && kv.second.link.empty())
        names.push_back(kv.second.path.substr(prefix.size()));
    }
    return names;
  }

  // In every state a kill leaves, each directory and file in turn is a link
  // out of the target; then recovery, the same installer again and a failing
  // run must each leave everything outside the target as it was.
  void ExplorePlantedLinks(size_t *runs) {
    std::string held = FakeSystem::Fold(At(s.held));
    for (auto &[count, crashed] : KillStates()) {
      for (const std::string &relative : Plantable(crashed)) {
        FakeSystem planted = crashed;
        PlantLink(planted, relative);
        std::vector<std::string> outside = planted.Outside(kTarget);
        std::string where = std::string(s.what) + ", crash after " + std::to_string(count) + " of " +
                            std::to_string(log.size()) + " changes, " + relative + " a link out of the target";
        for (int run = 0; run < 3; run++) {
          FakeSystem next = planted;
          const char *what = run == 0 ? "recovery" : run == 1 ? "the same installer again" : "a failing run";
          int result;
          if (run == 0) {
            result = Recover(next, kRecoveringPid);
          } else {
            if (run == 2) {
              next.moveFails = [held](const std::string &from, const std::string &to) {
                return FakeSystem::Fold(from) == held || FakeSystem::Fold(to) == held;
              };
            }
            result = Extract(next, run == 1 ? kAgainPid : kFailingPid);
          }
          (*runs)++;
          if (next.Outside(kTarget) != outside) {
            ADD_FAILURE() << where << ": " << what << " gave " << result << " and changed the outside to\n"
                          << ::testing::PrintToString(next.Outside(kTarget));
            return;
          }
        }
      }
    }
  }

  // A clean run over the old version, with a directory or file made a link
  // out of the target just before its n-th change, for every n: nothing
  // outside may change.
  void ExploreLinksSwappedIn(size_t *runs) {
    std::vector<std::string> names = Plantable(initial);
    names.push_back("lib\\fresh");
    names.push_back("readme.txt");
    for (size_t n = 1; n <= log.size(); n++) {
      for (const std::string &relative : names) {
        FakeSystem run = initial;
        std::vector<std::string> outside;
        bool planted = false;
        run.hookAt = n;
        run.hook = [&](FakeSystem &fs) {
          planted = PlantLink(fs, relative);
          outside = fs.Outside(kTarget);
        };
        int result = Extract(run, kAgainPid);
        if (!planted) continue;
        (*runs)++;
        if (run.Outside(kTarget) != outside) {
          ADD_FAILURE() << s.what << ", " << relative << " made a link out of the target before change " << n
                        << " of " << log.size() << ": the run gave " << result << " and changed the outside to\n"
                        << ::testing::PrintToString(run.Outside(kTarget));
          return;
        }
      }
    }
  }

  // A clean run over the old version in which another process, right
  // before the run's k-th call into the system, for every k, swaps a
  // directory of the target for a link out of it, unless the run holds it
  // (a directory the commit makes among them): nothing outside may change.
  void ExploreDirectoriesSwappedBetweenCalls(size_t *runs, size_t *refused) {
    FakeSystem clean = initial;
    Extract(clean, kAgainPid);
    std::vector<std::string> directories;
    for (const std::string &name : Plantable(initial)) {
      if (initial.IsDirectory(At(name))) directories.push_back(name);
    }
    directories.push_back("lib\\fresh");
    for (size_t k = 1; k <= clean.calls; k++) {
      for (const std::string &relative : directories) {
        FakeSystem run = initial;
        std::vector<std::string> outside;
        bool planted = false, held = false;
        run.hookAtCall = k;
        run.hook = [&](FakeSystem &fs) {
          held = fs.Held(At(relative));
          if (!held) planted = PlantLink(fs, relative);
          outside = fs.Outside(kTarget);
        };
        int result = Extract(run, kAgainPid);
        if (held) (*refused)++;
        if (!planted) continue;
        (*runs)++;
        if (run.Outside(kTarget) != outside) {
          ADD_FAILURE() << s.what << ", " << relative << " swapped for a link out of the target before call " << k
                        << " of " << clean.calls << ": the run gave " << result << " and changed the outside to\n"
                        << ::testing::PrintToString(run.Outside(kTarget));
          return;
        }
      }
    }
  }

  // A file link at `relative` to a file of its own outside the target.
  static void PlantFileLink(FakeSystem &fs, const std::string &relative) {
    std::string outside = std::string(kOutside) + "\\planted\\" + std::to_string(fs.nodes.size());
    fs.AddFile(outside, "outside, behind " + relative);
    fs.AddLinkToFile(At(relative), outside);
  }

  // Every name below the target that the recorded run made and that did
  // not exist before it: its temporary files, the names it moved old files
  // to, its journal, the new files' final paths.
  std::vector<std::string> NamesTheRunMakes() const {
    std::set<std::string> names;
    for (const FakeOp &op : log) {
      bool moves = op.kind == FakeOp::kMove || op.kind == FakeOp::kMoveThrough;
      std::string made = op.kind == FakeOp::kWrite ? op.path : moves ? op.to : "";
      if (made.empty() || initial.Exists(made)) continue;
      names.insert(made.substr(strlen(kTarget) + 1));
    }
    return std::vector<std::string>(names.begin(), names.end());
  }

  // The temporary names a run with this process id could take, as someone
  // who guesses the id would plant them: each pair for more entries than
  // the run has, the journal's, and the names beside a marker.
  std::vector<std::string> GuessedNames(uint32_t pid) const {
    std::vector<std::string> names;
    std::string stem = "~TMP_" + std::to_string(pid) + "_";
    for (size_t n = 0; n < 2 * s.newFiles.size() + 8; n++) names.push_back(stem + std::to_string(n) + "~");
    for (const char *tail : {"journal", "journal1", "w", "w0"}) names.push_back(stem + tail + "~");
    return names;
  }

  // Runs the same installer with file links planted at the names, from the
  // state given: nothing outside may change; where only temporary names
  // were planted, the run must also end with the new version.
  void RunWithFileLinks(const FakeSystem &from, const std::vector<std::string> &names, uint32_t pid, uint32_t random,
                        bool mustSucceed, const std::string &where, size_t *runs) {
    FakeSystem run = from;
    for (const std::string &name : names) {
      if (!run.Exists(At(name))) PlantFileLink(run, name);
    }
    std::vector<std::string> outside = run.Outside(kTarget);
    run.random = random;
    int result = Extract(run, pid);
    (*runs)++;
    if (run.Outside(kTarget) != outside) {
      ADD_FAILURE() << where << ": the run gave " << result << " and changed the outside to\n"
                    << ::testing::PrintToString(run.Outside(kTarget));
    } else if (mustSucceed && (result != 0 || TreeOf(run, false) != TreeWithout(newTree))) {
      ADD_FAILURE() << where << ": the run gave " << result << " and the tree\n"
                    << ::testing::PrintToString(TreeOf(run, false));
    }
  }

  static std::vector<std::string> TreeWithout(const std::vector<std::string> &tree) {
    std::vector<std::string> kept;
    for (const std::string &line : tree) {
      if (!IsTemp(line)) kept.push_back(line);
    }
    return kept;
  }

  // File links at the names a run creates: each alone and all the
  // temporary ones together, at the names of this very run (as if its
  // process id and random bits had been guessed), at the names a guessed
  // process id gives, and from every state a kill leaves.
  void ExploreFileLinksAtNewNames(size_t *runs) {
    std::vector<std::string> made = NamesTheRunMakes();
    std::vector<std::string> temporary;
    for (const std::string &name : made) {
      if (IsTemp(name)) temporary.push_back(name);
    }
    ASSERT_FALSE(temporary.empty());
    for (const std::string &name : made) {
      RunWithFileLinks(initial, {name}, 4242, 0, false, std::string(s.what) + ", a file link at " + name, runs);
      if (HasFailure()) return;
    }
    RunWithFileLinks(initial, temporary, 4242, 0, true,
                     std::string(s.what) + ", file links at all " + std::to_string(temporary.size()) +
                         " temporary names of the run",
                     runs);
    for (uint32_t random : {0u, 0x2B0F1D37u}) {
      RunWithFileLinks(initial, GuessedNames(kAgainPid), kAgainPid, random, true,
                       std::string(s.what) + ", file links at the guessed process id's names, random bits " +
                           std::to_string(random),
                       runs);
    }
    for (auto &[count, crashed] : KillStates()) {
      if (HasFailure()) return;
      std::vector<std::string> names = GuessedNames(kAgainPid);
      for (const std::string &name : GuessedNames(4242)) names.push_back(name);  // the crashed run's own
      RunWithFileLinks(crashed, names, kAgainPid, 0, false,
                       std::string(s.what) + ", crash after " + std::to_string(count) +
                           " changes, file links at the free temporary names of both runs",
                       runs);
    }
  }

  void Print(const char *what, const Counts &counts) {
    printf("crash explorer, %s: %zu changes recorded, %zu crash points, %zu crash states (%zu distinct, %zu of "
           "them only after a power cut), %zu states after a second crash; each recovered and continued three "
           "times\n",
           what, log.size(), counts.crashPoints, counts.combinations, counts.states, counts.powerLossStates,
           counts.secondCrashStates);
  }

  Scenario s;
  FakeSystem initial;
  std::vector<std::string> oldTree, newTree;
  std::vector<FakeOp> log;
  size_t commitPoint = 0;
};

const Files kOld = {{"QuarnelBeta.exe", "old exe"},     {"lib/core.dll", "old core"},
                    {"lib/gfx/render.dll", "old gfx"},  {"data/keep.dat", "kept data"},
                    {"data/sub/stale.dat", "stale data"}, {"unchanged.txt", "same"}};
const Files kNew = {{"QuarnelBeta.exe", "new exe, longer"}, {"lib/core.dll", "new core"},
                    {"lib/gfx/render.dll", "new gfx"},      {"lib/fresh/added.dll", "added"},
                    {"data/keep.dat", "kept data"},         {"unchanged.txt", "same"},
                    {"readme.txt", "new file at a free path"}};

const Scenario kFullInstall = {"full install", kOld, kNew, Body(FullArchive(Entries(kNew))), false,
                               "lib/gfx/render.dll"};
const Scenario kDeltaUpdate = {"delta update", kOld, kNew, Body(LiteralDelta(kOld, kNew)), true, "lib/core.dll"};

TEST_F(CrashExplorer, EveryCrashOfAFullInstallRecoversToOldOrNew) {
  Prepare(kFullInstall);
  Counts counts;
  Explore(&counts);
  ExploreSecondCrash(&counts);
  Print("full install", counts);
}

TEST_F(CrashExplorer, EveryCrashOfADeltaUpdateRecoversToOldOrNew) {
  Prepare(kDeltaUpdate);
  Counts counts;
  Explore(&counts);
  ExploreSecondCrash(&counts);
  Print("delta update", counts);
}

// A file the client wrote under "data" with a long name: 256 bytes of
// ASCII, or 86 CJK characters (263 bytes of UTF-8, a path well inside 260
// UTF-16 units). The sweep moves it aside with the commit, and every crash
// must give it back.
TEST_F(CrashExplorer, EveryCrashWithALongNameUnderDataKeepsTheOldFiles) {
  std::string cjk;
  for (int i = 0; i < 86; i++) cjk += "\xE6\x9B\xB2";
  const std::string names[] = {"data\\" + std::string(251, 'n'), "data\\" + cjk};
  for (const std::string &name : names) {
    Scenario scenario = kFullInstall;
    scenario.what = name.size() == 256 ? "full install, 256-byte name" : "full install, 86 CJK characters";
    scenario.clientFiles = {{name, "the client's long-named file"}};
    Prepare(scenario);
    Counts counts;
    Explore(&counts);
    Print(scenario.what, counts);
    if (HasFailure()) return;
  }
}

TEST_F(CrashExplorer, AQuarantinedTemporaryFileNeverCostsAnOldFile) {
  for (const Scenario &scenario : {kFullInstall, kDeltaUpdate}) {
    Prepare(scenario);
    size_t states = 0;
    ExploreQuarantine(&states);
    printf("crash explorer, %s: %zu crash states with one temporary file quarantined\n", scenario.what, states);
    if (HasFailure()) return;
  }
}

// A file link at a temporary name or the journal's name is left in place:
// Wine deletes and moves a file link's target, not the link.
TEST_F(CrashExplorer, ALinkPlantedAfterACrashNeverLeadsOutside) {
  Prepare(kFullInstall);
  size_t runs = 0;
  ExplorePlantedLinks(&runs);
  printf("crash explorer, full install: %zu runs from crash states with a link planted\n", runs);
}

// The commit and the rollback look at every directory on the way again
// right before each move: what lies behind a link is left in place.
TEST_F(CrashExplorer, ALinkSwappedInDuringARunNeverLeadsOutside) {
  Prepare(kFullInstall);
  size_t runs = 0;
  ExploreLinksSwappedIn(&runs);
  printf("crash explorer, full install: %zu runs with a link swapped in before one of their changes\n", runs);
}

// The commit holds the target and every directory on the way to the files
// it moves, and makes the missing ones from the top down, each held before
// anything goes into it: a swap between the run's look at a directory and
// its move through it fails.
TEST_F(CrashExplorer, ADirectorySwappedBetweenTwoCallsOfARunNeverLeadsOutside) {
  for (const Scenario &scenario : {kFullInstall, kDeltaUpdate}) {
    Prepare(scenario);
    size_t runs = 0, refused = 0;
    ExploreDirectoriesSwappedBetweenCalls(&runs, &refused);
    printf("crash explorer, %s: %zu runs with a directory swapped for a link between two calls, %zu swaps refused "
           "by a hold\n",
           scenario.what, runs, refused);
    EXPECT_GT(refused, 0u);
    if (HasFailure()) return;
  }
}

// Every file the installer makes is made new: a file link waiting at any
// name a run creates (its temporary files, its journal, the names it moves
// old files to) is never written through, moved or deleted, and a run whose
// temporary names are all taken by links still installs.
TEST_F(CrashExplorer, AFileLinkAtANameARunCreatesNeverLeadsOutside) {
  for (const Scenario &scenario : {kFullInstall, kDeltaUpdate}) {
    Prepare(scenario);
    size_t runs = 0;
    ExploreFileLinksAtNewNames(&runs);
    printf("crash explorer, %s: %zu runs with file links at names they create\n", scenario.what, runs);
    if (HasFailure()) return;
  }
}

}  // namespace
