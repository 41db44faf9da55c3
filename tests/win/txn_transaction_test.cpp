// The transaction on real files under Wine, with files held open by another
// process: temporary names on disk while a commit waits, the outcome of a
// lock that outlasts every pass, and rollback.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/result_codes.h"
#include "payload/txn/system_ops_win.h"
#include "payload/txn/transaction.h"
#include "txn_support.h"

namespace {

using namespace txn_test;

// The real system calls, except that a pause takes no time and the first one
// records what lies in the target directory at that moment.
struct Observed {
  std::string target;
  std::vector<uint32_t> pauses;
  std::vector<std::string> atFirstPause;
};
Observed *g_observed = nullptr;

void ObservingSleep(uint32_t ms) {
  if (g_observed->pauses.empty()) g_observed->atFirstPause = Tree(g_observed->target);
  g_observed->pauses.push_back(ms);
}

class TxnOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = Scratch("txn");
    observed.target = dir;
    g_observed = &observed;
    ops = *NativeSystemOps();
    ops.sleepMs = ObservingSleep;
    TxnBegin(&t, dir.c_str(), &ops);
  }
  void TearDown() override {
    TxnDiscard(&t);
    RemoveAll(dir);
  }
  std::string At(const std::string &name) const { return dir + "\\" + name; }
  std::string Temp(int n) const { return "~TMP_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(n) + "~"; }
  int Write(const char *name, const std::string &content) {
    return WriteEntry(&t, name, content.data(), content.size());
  }

  std::string dir;
  Observed observed;
  SystemOps ops;
  InstallTransaction t;
};

TEST_F(TxnOnDisk, TempNamesOnDiskWhileACommitWaitsForALockedFile) {
  Put(At("a.txt"), "old a");
  Put(At("b.txt"), "old b");
  Put(At("c.txt"), "old c");
  Put(At("data\\stale.dat"), "stale");
  Holder holder({At("c.txt")});
  ASSERT_TRUE(holder.holding());
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  ASSERT_EQ(Write("b.txt", "new b"), 0);
  ASSERT_EQ(Write("c.txt", "new c"), 0);
  ASSERT_EQ(SweepDataDirectory(&t, "data"), 0);

  EXPECT_EQ(TxnCommit(&t), kResultFilesInUse);
  // a and b are swapped with their old content at the odd names, c waits at
  // its even one, and the stale file waits for its turn after c. The
  // journal names them all.
  std::vector<std::string> atPause = observed.atFirstPause;
  ASSERT_FALSE(atPause.empty());
  EXPECT_EQ(atPause.back().compare(0, 14, "~TMP_journal~="), 0);
  atPause.pop_back();
  EXPECT_EQ(atPause, (std::vector<std::string>{"a.txt=new a", "b.txt=new b", "c.txt=<in use>",
                                               "data\\stale.dat=stale", Temp(1) + "=old a", Temp(3) + "=old b",
                                               Temp(4) + "=new c"}));
  // a's and b's swaps were progress; then five pauses without any.
  EXPECT_EQ(observed.pauses, (std::vector<uint32_t>{100, 200, 400, 800, 1600, 3200}));

  TxnDiscard(&t);
  holder.Release();
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{"a.txt=old a", "b.txt=old b", "c.txt=old c", "data\\stale.dat=stale"}));
}

TEST_F(TxnOnDisk, RollbackRestoresOldFilesAndRemovesNewOnesWithTheirDirectories) {
  Put(At("a.txt"), "old a");
  Put(At("sub\\b.txt"), "old b");
  Put(At("z.txt"), "old z");
  Holder holder({At("z.txt")});
  ASSERT_TRUE(holder.holding());
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  ASSERT_EQ(Write("sub/b.txt", "new b"), 0);
  ASSERT_EQ(Write("new/deep/c.txt", "new c"), 0);
  ASSERT_EQ(Write("z.txt", "new z"), 0);
  ASSERT_EQ(TxnCommit(&t), kResultFilesInUse);
  EXPECT_EQ(Get(At("sub\\b.txt")), "new b");  // swapped before z.txt held it up

  EXPECT_EQ(TxnRollback(&t), 0);
  holder.Release();
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{"a.txt=old a", "sub\\b.txt=old b", "z.txt=old z"}));
  EXPECT_FALSE(Exists(At("new")));
}

TEST_F(TxnOnDisk, CommitWaitsForAFileReleasedBetweenPasses) {
  Put(At("a.txt"), "old a");
  Holder holder({At("a.txt")});
  ASSERT_TRUE(holder.holding());
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  // The holder lets go during the second pause.
  static Holder *releasing;
  releasing = &holder;
  ops.sleepMs = [](uint32_t ms) {
    g_observed->pauses.push_back(ms);
    if (g_observed->pauses.size() == 2) releasing->Release();
  };
  EXPECT_EQ(TxnCommit(&t), 0);
  EXPECT_EQ(observed.pauses, (std::vector<uint32_t>{200, 400}));
  EXPECT_EQ(Tree(dir), std::vector<std::string>{"a.txt=new a"});
}

TEST_F(TxnOnDisk, StaleFileHeldOpenFailsTheCommit) {
  Put(At("data\\x\\held.dat"), "held");
  Put(At("data\\free.dat"), "free");
  Holder holder({At("data\\x\\held.dat")});
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(SweepDataDirectory(&t, "data"), 0);
  EXPECT_EQ(TxnCommit(&t), kResultFilesInUse);
  TxnDiscard(&t);
  holder.Release();
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{"data\\free.dat=free", "data\\x\\held.dat=held"}));
}

// A commit that stops after a number of write-through moves, as a killed
// process would: the next run finds the journal and puts the old files back.
int g_movesLeft;
bool MovesThenDies(const char *from, const char *to) {
  return g_movesLeft-- > 0 && NativeSystemOps()->moveFileDurably(from, to);
}
void NoPause(uint32_t) {}

TEST_F(TxnOnDisk, AnInterruptedCommitIsRolledBackByTheNextRun) {
  // Moves: the journal, a aside, a in, b aside (none there), b in, the stale
  // file aside; the seventh would retire the journal.
  for (int moves = 1; moves <= 6; moves++) {
    SCOPED_TRACE(moves);
    Put(At("a.txt"), "old a");
    Put(At("data\\stale.dat"), "stale");
    ops.moveFileDurably = MovesThenDies;
    ops.sleepMs = NoPause;
    TxnBegin(&t, dir.c_str(), &ops);
    ASSERT_EQ(Write("a.txt", "new a"), 0);
    ASSERT_EQ(Write("sub/b.txt", "new b"), 0);
    ASSERT_EQ(SweepDataDirectory(&t, "data"), 0);
    g_movesLeft = moves;
    TxnCommit(&t);
    // The process dies here: none of its rollback runs.
    for (TxnEntry *e = t.entries; e; e = e->next) e->state = TxnState::kDone;
    t.journalWritten = 0;
    TxnDiscard(&t);
    ASSERT_TRUE(Exists(At("~TMP_journal~")));

    EXPECT_EQ(TxnRecover(dir.c_str(), NativeSystemOps()), 0);
    EXPECT_EQ(Tree(dir), (std::vector<std::string>{"a.txt=old a", "data\\stale.dat=stale"}));
    EXPECT_FALSE(Exists(At("sub")));
  }
  TxnBegin(&t, dir.c_str(), &ops);
}

TEST_F(TxnOnDisk, LeftoverTempFilesGoButHeldOnesStay) {
  Put(At("~TMP_1_0~"), "");
  Put(At("~tmp_2_1~"), "");
  Put(At("~TMP_3_2~"), "");
  Put(At("keep.txt"), "");
  CreateDirectoryA(At("~TMP_dir").c_str(), nullptr);
  Holder holder({At("~TMP_3_2~")});
  ASSERT_TRUE(holder.holding());
  SweepTempLeftovers(&t);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"keep.txt", "~TMP_3_2~", "~TMP_dir"}));
}

}  // namespace
