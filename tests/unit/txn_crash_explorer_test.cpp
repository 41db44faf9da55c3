// Crash-state explorer: an extraction over an older version is recorded as
// the sequence of changes it makes to the in-memory file system; then the
// machine is stopped after every prefix of that sequence, and each state left
// behind must recover to exactly the old or exactly the new version, with an
// "inst_ver.dat" that names it. From every state two runs go on: the same
// installer again (it must end with the new version) and one that fails on a
// held file (it must leave the version recovery found, every byte).
//
// The power-loss model adds the states a power cut can leave: data written
// but not flushed comes back as zeros of the same length or as the file's
// earlier content, and changes of names (creates, moves, deletes) after the
// last write-through move may be lost from the end, in order.
//
// QN_CRASH_NO_RECOVERY=1 hides the journal from the extraction, and
// QN_CRASH_NO_FLUSH=1 writes without flushing, to show that the explorer
// finds the broken trees either would leave.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_strings.h"
#include "common/result_codes.h"
#include "payload/extract.h"
#include "payload/transaction.h"
#include "payload/txn_journal.h"
#include "txn_fake_system.h"

namespace {

using namespace archive_strings;
const char kTarget[] = "C:\\T";

std::string At(const std::string &relative) { return std::string(kTarget) + "\\" + relative; }

bool IsTemp(const std::string &line) { return line.compare(0, 4, "~TMP") == 0 || line.compare(0, 4, "~tmp") == 0; }

// The files below the target as "name=content", leftovers of temporary names
// left out or not.
std::vector<std::string> TreeOf(const FakeSystem &fs, bool withTemp) {
  std::vector<std::string> tree;
  for (const std::string &line : fs.Tree(kTarget)) {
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
  if (getenv("QN_CRASH_NO_FLUSH")) g_blind.writeFileDurably = ops->writeWholeFile;
  return &g_blind;
}

// ---- Rebuilding crash states from the log ---------------------------------

bool ChangesNames(FakeOp::Kind kind) { return kind != FakeOp::kFlush; }

enum DataLoss { kNoLoss, kZeros, kEarlierContent };

// The state after the first `count` changes, of which the name changes from
// `cut` on are lost; unflushed data then reads as `loss` says.
FakeSystem Replay(const FakeSystem &start, const std::vector<FakeOp> &log, size_t count, size_t cut, DataLoss loss) {
  FakeSystem fs = start;
  fs.log.clear();
  struct Data {
    bool flushed;
    std::string earlier;
  };
  std::map<std::string, Data> written;  // folded path of each file written in the run
  for (size_t i = 0; i < count; i++) {
    const FakeOp &op = log[i];
    if (ChangesNames(op.kind) && i >= cut) continue;
    std::string from = FakeSystem::Fold(op.path);
    if (op.kind == FakeOp::kFlush) {
      if (written.count(from)) written[from].flushed = true;
      continue;
    }
    if (op.kind == FakeOp::kWrite) written[from] = Data{false, fs.Exists(op.path) ? fs.Content(op.path) : ""};
    if (op.kind == FakeOp::kMove || op.kind == FakeOp::kMoveThrough) {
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
};

struct Counts {
  size_t crashPoints = 0, combinations = 0, states = 0, powerLossStates = 0, secondCrashStates = 0;
};

class CrashExplorer : public ::testing::Test {
 protected:
  int Extract(FakeSystem &fs) {
    return ExtractPayload(kTarget, reinterpret_cast<const uint8_t *>(s.body.data()), s.body.size(), OpsOf(fs));
  }

  void Prepare(const Scenario &scenario) {
    s = scenario;
    // The old version as the installer itself leaves it.
    initial = FakeSystem();
    std::string oldBody = Body(FullArchive(Entries(s.oldFiles)));
    ASSERT_EQ(ExtractPayload(kTarget, reinterpret_cast<const uint8_t *>(oldBody.data()), oldBody.size(),
                             initial.Ops()),
              0);
    initial.log.clear();
    oldTree = TreeOf(initial, true);

    FakeSystem run = initial;
    ASSERT_EQ(Extract(run), 0);
    newTree = TreeOf(run, true);
    log = run.log;
    ASSERT_NE(oldTree, newTree);
    // The commit is decided when the journal's name goes, through to the disk.
    commitPoint = log.size();
    for (size_t i = 0; i < log.size(); i++) {
      if (log[i].kind == FakeOp::kMoveThrough && HidesJournal(log[i].path.c_str())) commitPoint = i;
    }
    ASSERT_LT(commitPoint, log.size());
    EXPECT_EQ(Key(Replay(initial, log, log.size(), log.size(), kNoLoss)), Key(run)) << "the log replays the run";
  }

  // Checks one crash state; `decided` tells whether the commit is on disk in
  // it (known for the first crash, not after a second one).
  void Check(const FakeSystem &crashed, const std::string &where, int decided) {
    const std::vector<std::string> *expected = decided < 0 ? nullptr : decided ? &newTree : &oldTree;

    FakeSystem recovered = crashed;
    int recovery = TxnRecover(kTarget, OpsOf(recovered));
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
    int result = Extract(again);
    if (s.delta && isNew) {
      EXPECT_EQ(result, kResultNoPreviousVersion) << where;
      EXPECT_EQ(TreeOf(again, false), newTree) << where;
    } else {
      EXPECT_EQ(result, 0) << where;
      EXPECT_EQ(TreeOf(again, true), newTree) << where;
    }

    // A run that fails: the client was started again and holds its file
    // (readable, but it cannot be moved).
    FakeSystem failing = recovered;
    std::string held = FakeSystem::Fold(At(s.held));
    failing.moveFails = [held](const std::string &from, const std::string &to) {
      return FakeSystem::Fold(from) == held || FakeSystem::Fold(to) == held;
    };
    result = Extract(failing);
    EXPECT_NE(result, 0) << where;
    EXPECT_EQ(TreeOf(failing, false), found) << where << ": a failed run changed the version";
  }

  // Every prefix of the recorded run, with and without power loss.
  void Explore(Counts *counts) {
    std::set<std::string> seen;
    for (size_t count = 0; count <= log.size(); count++) {
      counts->crashPoints++;
      for (size_t cut = DurableUpTo(log, count); cut <= count; cut++) {
        for (DataLoss loss : {kNoLoss, kZeros, kEarlierContent}) {
          bool powerCut = loss != kNoLoss || cut < count;
          if (!powerCut && cut != count) continue;
          counts->combinations++;
          FakeSystem crashed = Replay(initial, log, count, cut, loss);
          if (!seen.insert(Key(crashed)).second) continue;
          counts->states++;
          if (powerCut) counts->powerLossStates++;
          std::string where = std::string(s.what) + ", crash after " + std::to_string(count) + " of " +
                              std::to_string(log.size()) + " changes" +
                              (powerCut ? ", power cut losing names from " + std::to_string(cut) +
                                              (loss == kZeros ? ", unflushed data zeros"
                                               : loss == kEarlierContent ? ", unflushed data as before" : "")
                                        : "");
          Check(crashed, where, cut > commitPoint);
          if (HasFatalFailure()) return;
        }
      }
    }
  }

  // A kill of the run that comes after the first kill: while it recovers, or
  // anywhere later.
  void ExploreSecondCrash(Counts *counts) {
    for (size_t first = 0; first <= log.size(); first++) {
      FakeSystem crashed = Replay(initial, log, first, first, kNoLoss);
      FakeSystem next = crashed;
      Extract(next);
      std::vector<FakeOp> nextLog = next.log;
      for (size_t second = 0; second < nextLog.size(); second++) {
        FakeSystem twice = Replay(crashed, nextLog, second, second, kNoLoss);
        counts->secondCrashStates++;
        Check(twice, std::string(s.what) + ", crash after " + std::to_string(first) + " changes, then after " +
                         std::to_string(second) + " of the next run's " + std::to_string(nextLog.size()),
              -1);
        if (HasFatalFailure()) return;
      }
    }
  }

  void Print(const char *what, const Counts &counts) {
    printf("crash explorer, %s: %zu changes recorded, %zu crash points, %zu crash states (%zu distinct, %zu of "
           "them only after a power cut), %zu states after a second crash; each recovered and continued twice\n",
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

TEST_F(CrashExplorer, EveryCrashOfAFullInstallRecoversToOldOrNew) {
  Prepare({"full install", kOld, kNew, Body(FullArchive(Entries(kNew))), false, "lib/gfx/render.dll"});
  Counts counts;
  Explore(&counts);
  ExploreSecondCrash(&counts);
  Print("full install", counts);
}

TEST_F(CrashExplorer, EveryCrashOfADeltaUpdateRecoversToOldOrNew) {
  Prepare({"delta update", kOld, kNew, Body(LiteralDelta(kOld, kNew)), true, "lib/core.dll"});
  Counts counts;
  Explore(&counts);
  ExploreSecondCrash(&counts);
  Print("delta update", counts);
}

}  // namespace
