// The transaction's state machine and retry schedule against the in-memory
// file system: temporary names, swaps, sweeps, rollback and the pauses taken.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/result_codes.h"
#include "payload/txn/same_name.h"
#include "payload/txn/transaction.h"
#include "payload/txn/txn_journal.h"
#include "txn_fake_system.h"

namespace {

const char kTarget[] = "C:\\T";
const uint64_t kForever = UINT64_MAX;

std::string At(const std::string &relative) { return std::string(kTarget) + "\\" + relative; }
std::string Temp(int number) { return At("~TMP_4242_" + std::to_string(number) + "~"); }

class Transaction : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.AddDirectory(kTarget);
    TxnBegin(&t, kTarget, fs.Ops());
  }
  void TearDown() override { TxnDiscard(&t); }

  int Write(const char *name, const std::string &content) {
    return WriteEntry(&t, name, content.data(), static_cast<uint32_t>(content.size()));
  }
  std::vector<TxnState> States() const {
    std::vector<TxnState> states;
    for (TxnEntry *e = t.entries; e; e = e->next) states.push_back(e->state);
    return states;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (TxnEntry *e = t.entries; e; e = e->next) names.push_back(e->name);
    return names;
  }
  std::vector<uint32_t> Indices() const {
    std::vector<uint32_t> indices;
    for (TxnEntry *e = t.entries; e; e = e->next) indices.push_back(e->index);
    return indices;
  }
  // Publishes the journal of a transaction over the file and stops before
  // the first file moves: new content at Temp(0), the old file in place.
  void KillAfterJournal(const std::string &name) {
    fs.AddFile(At(name), "old a");
    ASSERT_EQ(Write(name.c_str(), "new a"), 0);
    fs.crashAfter = fs.log.size() + 3;
    TxnCommit(&t);
    fs.crashAfter = SIZE_MAX;
    ASSERT_TRUE(fs.Exists(At("~TMP_journal~")));
  }
  bool AnyTemp() const {
    for (auto &name : fs.Children(kTarget)) {
      if (name.compare(0, 4, "~TMP") == 0) return true;
    }
    return false;
  }

  FakeSystem fs;
  InstallTransaction t;
};

TEST_F(Transaction, TempNamesFollowEntryOrderAndCommitSwapsThemIn) {
  fs.AddFile(At("a.txt"), "old a");
  fs.AddFile(At("sub\\c.txt"), "old c");
  fs.AddFile(At("data\\stale.txt"), "stale");

  ASSERT_EQ(Write("a.txt", "new a"), 0);
  ASSERT_EQ(Write("new/b.txt", "new b"), 0);
  ASSERT_EQ(Write("sub/c.txt", "new c"), 0);
  ASSERT_EQ(SweepDataDirectory(&t, "data"), 0);

  // Every entry takes temp(index), also for a free path, and the stale file
  // keeps its place until the commit; it takes the next pair.
  EXPECT_EQ(Indices(), (std::vector<uint32_t>{0, 2, 4, 6}));
  EXPECT_EQ(States(), (std::vector<TxnState>{TxnState::kWritten, TxnState::kWritten, TxnState::kWritten, TxnState::kStale}));
  EXPECT_EQ(fs.Content(Temp(0)), "new a");
  EXPECT_EQ(fs.Content(Temp(2)), "new b");
  EXPECT_EQ(fs.Content(Temp(4)), "new c");
  EXPECT_EQ(fs.Content(At("data\\stale.txt")), "stale");
  EXPECT_EQ(fs.Content(At("a.txt")), "old a");
  EXPECT_FALSE(fs.Exists(At("new")));
  EXPECT_EQ(t.nextIndex, 8u);
  // Written files are flushed, each once; nothing is moved yet.
  std::vector<std::string> flushed;
  for (const FakeOp &op : fs.log) {
    EXPECT_NE(op.kind, FakeOp::kMove);
    if (op.kind == FakeOp::kFlush) flushed.push_back(op.path);
  }
  EXPECT_EQ(flushed, (std::vector<std::string>{Temp(0), Temp(2), Temp(4)}));

  ASSERT_EQ(TxnCommit(&t), 0);
  EXPECT_EQ(States(), (std::vector<TxnState>{TxnState::kDone, TxnState::kDone, TxnState::kDone, TxnState::kDone}));
  EXPECT_EQ(fs.Tree(kTarget), (std::vector<std::string>{"a.txt=new a", "new\\b.txt=new b", "sub\\c.txt=new c"}));
  EXPECT_FALSE(AnyTemp());
  // The journal went to disk before the first move and left with the last;
  // every move of the commit goes through to the disk.
  size_t journal = 0, firstMove = 0, retired = 0;
  for (size_t i = 0; i < fs.log.size(); i++) {
    const FakeOp &op = fs.log[i];
    if (op.kind == FakeOp::kMove) ADD_FAILURE() << "plain move " << op.path;
    if (op.kind != FakeOp::kMoveThrough) continue;
    if (op.to == At("~TMP_journal~")) journal = i;
    else if (op.path == At("~TMP_journal~")) retired = i;
    else if (!firstMove) firstMove = i;
  }
  EXPECT_LT(journal, firstMove);
  EXPECT_GT(retired, firstMove);
  EXPECT_EQ(fs.log.back().kind, FakeOp::kDelete);
  EXPECT_TRUE(fs.sleeps.empty());
  EXPECT_TRUE(fs.scheduledDeletes.empty());

  // A discard after a commit undoes nothing.
  TxnDiscard(&t);
  EXPECT_EQ(fs.Content(At("a.txt")), "new a");
  EXPECT_EQ(fs.Content(At("new\\b.txt")), "new b");
}

TEST_F(Transaction, WriteFailuresPassThroughAndRecordNothing) {
  fs.AddFile(At("busy.txt"), "old");
  for (int code : {10, 12, 13, 14}) {
    fs.writeResult = code;
    EXPECT_EQ(Write("busy.txt", "x"), code);
    EXPECT_EQ(Write("free.txt", "x"), code);
  }
  EXPECT_EQ(t.entries, nullptr);
  EXPECT_EQ(t.nextIndex, 0u);
}

// Commit's retry schedule, by the fake clock: which files stay locked for how
// long decides the pauses and the result.
TEST(TransactionRetrySchedule, PausesDoubleWithoutProgressAndRestartAfterIt) {
  struct Case {
    const char *what;
    uint64_t lockA, lockB;  // ms of the fake clock the old a.txt / b.txt stay locked
    std::vector<uint32_t> sleeps;
    int result;
  } cases[] = {
      {"nothing locked", 0, 0, {}, 0},
      {"a never frees: six passes", kForever, 0, {200, 400, 800, 1600, 3200}, 18},
      {"b never frees: a's swap restarts the count", 0, kForever, {100, 200, 400, 800, 1600, 3200}, 18},
      {"a frees after 250 ms", 250, 0, {200, 400}, 0},
      {"a frees, b never: the count restarts", 250, kForever, {200, 400, 100, 200, 400, 800, 1600, 3200}, 18},
      {"a after 150 ms, b after 700 ms", 150, 700, {200, 100, 200, 400}, 0},
      {"a frees right at the last pass", 6200, 0, {200, 400, 800, 1600, 3200}, 0},
      {"a frees right after the last pass", 6201, 0, {200, 400, 800, 1600, 3200}, 18},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeSystem fs;
    fs.AddFile(At("a.txt"), "old a");
    fs.AddFile(At("b.txt"), "old b");
    if (c.lockA) fs.Lock(At("a.txt"), c.lockA);
    if (c.lockB) fs.Lock(At("b.txt"), c.lockB);
    InstallTransaction t;
    TxnBegin(&t, kTarget, fs.Ops());
    ASSERT_EQ(WriteEntry(&t, "a.txt", "new a", 5), 0);
    ASSERT_EQ(WriteEntry(&t, "b.txt", "new b", 5), 0);
    size_t commitSleeps;
    EXPECT_EQ(TxnCommit(&t), c.result);
    commitSleeps = fs.sleeps.size();
    TxnDiscard(&t);
    EXPECT_EQ(std::vector<uint32_t>(fs.sleeps.begin(), fs.sleeps.begin() + commitSleeps), c.sleeps);
    const char *expected = c.result == 0 ? "new" : "old";
    EXPECT_EQ(fs.Tree(kTarget), (std::vector<std::string>{std::string("a.txt=") + expected + " a",
                                                          std::string("b.txt=") + expected + " b"}));
  }
}

TEST_F(Transaction, RollbackAfterHalfCommitRestoresFilesAndRemovesNewDirectories) {
  fs.AddFile(At("a.txt"), "old a");
  fs.AddFile(At("sub\\b.txt"), "old b");  // its directory holds nothing else
  fs.AddFile(At("z.txt"), "old z");
  fs.Lock(At("z.txt"));
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  ASSERT_EQ(Write("sub/b.txt", "new b"), 0);
  ASSERT_EQ(Write("new/deep/c.txt", "new c"), 0);
  ASSERT_EQ(Write("z.txt", "new z"), 0);

  EXPECT_EQ(TxnCommit(&t), kResultFilesInUse);
  EXPECT_EQ(States(), (std::vector<TxnState>{TxnState::kSwapped, TxnState::kSwapped, TxnState::kSwapped, TxnState::kWritten}));
  size_t commitSleeps = fs.sleeps.size();

  EXPECT_EQ(TxnRollback(&t), 0);
  EXPECT_EQ(fs.sleeps.size(), commitSleeps);  // every step back worked at once
  EXPECT_EQ(fs.Tree(kTarget), (std::vector<std::string>{"a.txt=old a", "sub\\b.txt=old b", "z.txt=old z"}));
  EXPECT_FALSE(fs.Exists(At("new")));
  EXPECT_FALSE(AnyTemp());
  EXPECT_TRUE(fs.scheduledDeletes.empty());
  EXPECT_EQ(TxnCommit(&t), kResultCommitAfterRollback);  // refused at once, without passes
  EXPECT_EQ(fs.sleeps.size(), commitSleeps);
}

// Once the journal is on disk a rollback never gives an old file up: what it
// cannot move back stays under its temporary name, named by the journal, and
// the next extraction's recovery finishes the job.
TEST_F(Transaction, ARollbackThatCannotFinishLeavesTheJournalForTheNextRun) {
  fs.AddFile(At("a.txt"), "old a");
  fs.AddFile(At("b.txt"), "old b");
  fs.Lock(At("b.txt"));
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  ASSERT_EQ(Write("b.txt", "new b"), 0);
  ASSERT_EQ(TxnCommit(&t), kResultFilesInUse);
  fs.sleeps.clear();
  fs.Lock(At("a.txt"));  // someone opened the new a.txt in the meantime

  EXPECT_EQ(TxnRollback(&t), kResultFilesInUse);
  EXPECT_EQ(fs.sleeps, (std::vector<uint32_t>{200, 400, 800, 1600, 3200}));  // no pass made progress
  EXPECT_EQ(fs.Content(At("a.txt")), "new a");
  EXPECT_EQ(fs.Content(Temp(1)), "old a");
  EXPECT_TRUE(fs.Exists(At("~TMP_journal~")));
  EXPECT_TRUE(fs.scheduledDeletes.empty());

  fs.Unlock(At("a.txt"));
  fs.Unlock(At("b.txt"));
  fs.pid = 99;  // the next run is another process
  EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), 0);
  EXPECT_EQ(fs.Tree(kTarget), (std::vector<std::string>{"a.txt=old a", "b.txt=old b"}));
  EXPECT_FALSE(AnyTemp());
}

TEST_F(Transaction, RecoveryOfAHeldFileFailsAndKeepsEverythingForLater) {
  fs.AddFile(At("a.txt"), "old a");
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  fs.crashAfter = fs.log.size() + 5;  // journal written, flushed and published, a.txt moved aside and swapped
  TxnCommit(&t);
  fs.crashAfter = SIZE_MAX;
  ASSERT_EQ(fs.Content(Temp(1)), "old a");
  ASSERT_EQ(fs.Content(At("a.txt")), "new a");
  fs.Lock(At("a.txt"));  // the new client started from it
  size_t before = fs.log.size();
  EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), kResultFilesInUse);
  EXPECT_EQ(fs.log.size(), before);  // nothing moved, nothing deleted
  fs.Unlock(At("a.txt"));
  EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), 0);
  EXPECT_EQ(fs.Tree(kTarget), (std::vector<std::string>{"a.txt=old a"}));
}

// What lies in the folder after a kill may have been changed by anyone:
// recovery moves only what is exactly what its journal says, and never an
// old file's only copy, a file it cannot identify, or anything through a link.
TEST_F(Transaction, RecoveryLeavesWhatItCannotIdentify) {
  ASSERT_NO_FATAL_FAILURE(KillAfterJournal("a.txt"));
  // The new content's temporary copy is gone (quarantined): a.txt is still
  // the old file, not new content in place.
  fs.nodes.erase(FakeSystem::Fold(Temp(0)));
  EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), 0);
  EXPECT_EQ(fs.Tree(kTarget), (std::vector<std::string>{"a.txt=old a"}));
  EXPECT_FALSE(fs.Exists(At("~TMP_journal~")));
}

TEST_F(Transaction, RecoveryKeepsAnOldFileAsideAndAStrangerInItsPlace) {
  ASSERT_NO_FATAL_FAILURE(KillAfterJournal("a.txt"));
  fs.Apply(FakeOp{FakeOp::kMove, At("a.txt"), Temp(1), ""});
  fs.AddFile(At("a.txt"), "someone's");
  for (int run = 0; run < 2; run++) EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), kResultFilesInUse);
  EXPECT_EQ(fs.Content(At("a.txt")), "someone's");
  EXPECT_EQ(fs.Content(Temp(1)), "old a");
  fs.nodes.erase(FakeSystem::Fold(At("a.txt")));  // the stranger goes: the old file comes back
  EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), 0);
  EXPECT_EQ(fs.Tree(kTarget), (std::vector<std::string>{"a.txt=old a"}));
}

// Journals a run cannot act on are set aside, the files they name left as
// they are, and the run goes on: the next commit writes its own journal.
TEST_F(Transaction, HostileJournalsAreSetAsideAndNothingTheyNameIsTouched) {
  struct Case {
    const char *what, *name;
    std::function<void()> plant;
  };
  std::vector<Case> cases = {
      {"an entry below a directory link", "lnk\\a.txt",
       [&] {
         fs.nodes.erase(FakeSystem::Fold(At("lnk")));
         fs.AddDirectory(At("lnk"), /*reparsePoint=*/true);
         fs.AddFile(At("lnk\\a.txt"), "outside");
       }},
      {"a link at the final path", "a.txt", [&] { fs.AddFileLink(At("a.txt"), "outside"); }},
      {"a link at the old file's temporary name", "a.txt", [&] { fs.AddFileLink(Temp(1), "outside"); }},
      {"a directory at a temporary name", "a.txt", [&] { fs.AddDirectory(Temp(0)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs.nodes.clear();
    fs.log.clear();
    fs.AddDirectory(kTarget);
    TxnBegin(&t, kTarget, fs.Ops());
    ASSERT_NO_FATAL_FAILURE(KillAfterJournal(c.name));
    fs.nodes.erase(FakeSystem::Fold(At(c.name)));
    fs.nodes.erase(FakeSystem::Fold(Temp(0)));
    c.plant();
    std::map<std::string, FakeNode> planted = fs.nodes;
    planted.erase(FakeSystem::Fold(At("~TMP_journal~")));
    EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), 0);
    EXPECT_FALSE(fs.Exists(At("~TMP_journal~")));
    for (auto &kv : planted) EXPECT_TRUE(fs.nodes.count(kv.first)) << kv.second.path;
    TxnDiscard(&t);
  }
}

// The folder is checked for links before anything is written; one swapped in
// afterwards is found again right before each move, the commit fails with 8
// and everything goes back, nothing moved through it.
TEST_F(Transaction, ALinkSwappedInDuringTheCommitIsRefused) {
  fs.AddFile(At("a.txt"), "old a");
  fs.AddFile(At("lib\\m.dll"), "old m");
  fs.AddFile(At("data\\link.txt"), "outside");
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  ASSERT_EQ(Write("lib\\m.dll", "new m"), 0);
  ASSERT_EQ(SweepDataDirectory(&t, "data"), 0);
  fs.nodes[FakeSystem::Fold(At("data\\link.txt"))].reparsePoint = true;  // a file link the listing did not mark
  fs.moveFails = [this](const std::string &from, const std::string &) {
    if (from == Temp(0)) fs.nodes[FakeSystem::Fold(At("lib"))].reparsePoint = true;  // after the first swap
    return false;
  };
  EXPECT_EQ(TxnCommit(&t), kResultArchiveEntry);
  for (const std::string &move : fs.moves) EXPECT_EQ(move.find("\\lib\\"), std::string::npos) << move;
  EXPECT_TRUE(fs.sleeps.empty());
  EXPECT_EQ(TxnRollback(&t), 0);
  EXPECT_EQ(fs.Content(At("a.txt")), "old a");
  EXPECT_EQ(fs.Content(At("lib\\m.dll")), "old m");
  EXPECT_EQ(fs.Content(At("data\\link.txt")), "outside");
}

TEST_F(Transaction, AJournalThatIsNoJournalNeverBlocksARun) {
  struct Case {
    const char *what;
    std::function<void()> plant;
    // A file link stays until the commit's journal replaces it: deleting
    // it would delete what it points to.
    bool staysUntilCommit;
  } cases[] = {
      {"a directory", [&] { fs.AddFile(At("~TMP_journal~\\x.txt"), "user's"); }, false},
      {"a file larger than any journal", [&] { fs.AddFile(At("~TMP_journal~"), std::string(kMaxJournalSize + 1, 'j')); },
       false},
      {"a link", [&] { fs.AddFileLink(At("~TMP_journal~"), "outside"); }, true},
      {"a link out of the target", [&] {
         fs.AddFile("C:\\outside.txt", "outside");
         fs.AddLinkToFile(At("~TMP_journal~"), "C:\\outside.txt");
       }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs.nodes.clear();
    fs.AddDirectory(kTarget);
    fs.AddFile(At("a.txt"), "old a");
    c.plant();
    EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), 0);
    EXPECT_EQ(fs.Exists(At("~TMP_journal~")), c.staysUntilCommit);
    InstallTransaction run;
    TxnBegin(&run, kTarget, fs.Ops());
    ASSERT_EQ(WriteEntry(&run, "a.txt", "new a", 5), 0);
    EXPECT_EQ(TxnCommit(&run), 0);
    TxnDiscard(&run);
    EXPECT_EQ(fs.Content(At("a.txt")), "new a");
    EXPECT_FALSE(fs.Exists(At("~TMP_journal~")));
  }
  EXPECT_EQ(fs.Content("C:\\outside.txt"), "outside");
  EXPECT_EQ(fs.Content(At("~journal_set_aside_4242_0~\\x.txt")), "<missing>");  // the last case's tree
}

// A forged journal of 60,000 directory names is read once: recovery takes
// time in proportion to its size and removes only the plain, empty
// directories it names, never through a link.
TEST_F(Transaction, RecoveryOfManyDirectoriesIsLinearAndStaysInside) {
  JournalWriter w;
  JournalInit(&w);
  for (int i = 0; i < 60000; i++) ASSERT_TRUE(JournalAddDirectory(&w, ("d" + std::to_string(i)).c_str()));
  ASSERT_TRUE(JournalAddDirectory(&w, "empty"));
  GrowBuffer bytes;
  GrowInit(&bytes);
  ASSERT_TRUE(JournalFinish(&w, 4242, &bytes));
  fs.AddFile(At("~TMP_journal~"), std::string(reinterpret_cast<const char *>(bytes.data), bytes.size));
  fs.AddDirectory(At("empty"));
  fs.AddDirectory(At("d7"));
  fs.AddFile(At("d7\\user.txt"), "user's");
  EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), 0);
  EXPECT_EQ(fs.Children(kTarget), std::vector<std::string>{"d7"});

  ASSERT_TRUE(JournalAddDirectory(&w, "lnk\\x"));
  GrowRelease(&bytes);
  GrowInit(&bytes);
  ASSERT_TRUE(JournalFinish(&w, 4242, &bytes));
  fs.AddFile(At("~TMP_journal~"), std::string(reinterpret_cast<const char *>(bytes.data), bytes.size));
  fs.AddDirectory(At("lnk"), /*reparsePoint=*/true);
  fs.AddDirectory(At("lnk\\x"));
  EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), 0);
  EXPECT_TRUE(fs.IsDirectory(At("lnk\\x")));
  EXPECT_TRUE(fs.Exists(At("~journal_set_aside_4242_0~")));
  GrowRelease(&bytes);
  JournalRelease(&w);
}

// A journal that is not whole or not undamaged is never acted on: the
// leftover sweep takes it as it took everything before.
TEST_F(Transaction, ADamagedJournalIsLeftToTheSweep) {
  fs.AddFile(At("a.txt"), "old a");
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  fs.crashAfter = fs.log.size() + 2;  // the journal written, not yet published
  TxnCommit(&t);
  fs.crashAfter = SIZE_MAX;
  std::string whole = fs.Content(At("~TMP_4242_journal~"));
  ASSERT_GT(whole.size(), 20u);
  for (std::string damaged : {whole.substr(0, whole.size() - 1), std::string(whole.size(), '\0'), std::string()}) {
    fs.AddFile(At("~TMP_journal~"), damaged);
    size_t before = fs.log.size();
    EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), 0);
    EXPECT_EQ(fs.log.size(), before);
  }
  fs.AddFile(At("~TMP_journal~"), whole);
  fs.Lock(At("~TMP_journal~"));
  EXPECT_EQ(TxnRecover(kTarget, fs.Ops()), kResultFilesInUse);  // there but unreadable: nothing may be swept
}

TEST_F(Transaction, AFileThatVanishedBeforeCommitIsJustMovedIn) {
  fs.AddFile(At("a.txt"), "old a");
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  fs.nodes.erase(FakeSystem::Fold(At("a.txt")));
  EXPECT_EQ(TxnCommit(&t), 0);
  EXPECT_EQ(fs.Tree(kTarget), std::vector<std::string>{"a.txt=new a"});
  EXPECT_TRUE(fs.sleeps.empty());
  EXPECT_TRUE(fs.scheduledDeletes.empty());
}

TEST_F(Transaction, RollingBackAVanishedFileTakesNoRetries) {
  fs.AddFile(At("a.txt"), "old a");
  fs.AddFile(At("b.txt"), "old b");
  fs.Lock(At("b.txt"));
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  ASSERT_EQ(Write("b.txt", "new b"), 0);
  fs.nodes.erase(FakeSystem::Fold(At("a.txt")));
  ASSERT_EQ(TxnCommit(&t), kResultFilesInUse);
  fs.sleeps.clear();
  EXPECT_EQ(TxnRollback(&t), 0);
  EXPECT_TRUE(fs.sleeps.empty());
  EXPECT_EQ(fs.Tree(kTarget), std::vector<std::string>{"b.txt=old b"});
}

TEST_F(Transaction, DataSweepKeepsNamedFilesAndLinksAndMovesTheRest) {
  fs.AddFile(At("data\\keep\\File.TXT"), "kept");
  fs.AddFile(At("data\\stale.txt"), "stale");
  fs.AddFile(At("data\\deep\\x\\stale2.bin"), "stale 2");
  fs.AddDirectory(At("data\\link"), /*reparsePoint=*/true);
  fs.AddFile(At("data\\link\\outside.txt"), "outside");
  ASSERT_EQ(TxnRecordInPlace(&t, "DATA\\Keep/file.txt"), 0);  // differs in case and separator
  ASSERT_EQ(Write("data/new.txt", "new"), 0);

  ASSERT_EQ(SweepDataDirectory(&t, "data"), 0);
  EXPECT_EQ(States(), (std::vector<TxnState>{TxnState::kDone, TxnState::kWritten, TxnState::kStale, TxnState::kStale}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"DATA\\Keep/file.txt", "data/new.txt", "data\\deep\\x\\stale2.bin",
                                              "data\\stale.txt"}));

  fs.moveFails = [this](const std::string &from, const std::string &) {
    // Someone opens a swept file before the commit deletes it.
    if (from == At("~TMP_journal~")) fs.Lock(Temp(5));
    return false;
  };
  ASSERT_EQ(TxnCommit(&t), 0);
  EXPECT_EQ(fs.Tree(At("data")), (std::vector<std::string>{"keep\\File.TXT=kept", "link\\outside.txt=outside",
                                                          "new.txt=new"}));
  EXPECT_EQ(fs.scheduledDeletes, std::set<std::string>{FakeSystem::Fold(Temp(5))});
}

TEST_F(Transaction, DataSweepOfAMissingDirectoryIsNoFailure) {
  EXPECT_EQ(SweepDataDirectory(&t, "data"), 0);
  EXPECT_EQ(t.entries, nullptr);
}

TEST_F(Transaction, ALockedStaleFileFailsTheCommitAndEverythingRollsBack) {
  fs.AddFile(At("a.txt"), "old a");
  fs.AddFile(At("data\\stale1.txt"), "stale 1");
  fs.AddFile(At("data\\stale2.txt"), "stale 2");
  fs.Lock(At("data\\stale2.txt"));
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  ASSERT_EQ(Write("data/n.txt", "new n"), 0);

  EXPECT_EQ(SweepDataDirectory(&t, "data"), 0);
  EXPECT_EQ(TxnCommit(&t), kResultFilesInUse);
  TxnDiscard(&t);
  EXPECT_EQ(fs.Tree(kTarget),
            (std::vector<std::string>{"a.txt=old a", "data\\stale1.txt=stale 1", "data\\stale2.txt=stale 2"}));
  EXPECT_FALSE(AnyTemp());
}

TEST_F(Transaction, RollbackOfASweptFileRecreatesItsDirectory) {
  // The only file of data\sub is swept aside; a new file in data\sub is
  // written and removed on rollback together with the emptied directory. The
  // old file must still find its way back.
  fs.AddFile(At("data\\sub\\old.txt"), "old");
  fs.AddFile(At("z.txt"), "old z");
  fs.Lock(At("z.txt"));
  ASSERT_EQ(Write("data/sub/new.txt", "new"), 0);
  ASSERT_EQ(Write("z.txt", "new z"), 0);
  ASSERT_EQ(SweepDataDirectory(&t, "data"), 0);
  ASSERT_EQ(TxnCommit(&t), kResultFilesInUse);
  EXPECT_EQ(TxnRollback(&t), 0);
  EXPECT_EQ(fs.Tree(kTarget), (std::vector<std::string>{"data\\sub\\old.txt=old", "z.txt=old z"}));
}

TEST_F(Transaction, TempLeftoversOfAnyProcessAreDeleted) {
  fs.AddFile(At("~TMP_1_0~"), "");
  fs.AddFile(At("~tmp_9_9~"), "");
  fs.AddFile(At("~TMPfoo.bar"), "");
  fs.AddFile(At("~TMP_2_2~"), "held");
  fs.Lock(At("~TMP_2_2~"));
  fs.AddDirectory(At("~TMP_dir"));
  fs.AddFile(At("x~TMP"), "");
  fs.AddFile(At("sub\\~TMP_3_3~"), "");  // only the target directory itself
  SweepTempLeftovers(&t);
  std::vector<std::string> left = fs.Children(kTarget);
  EXPECT_EQ(left, (std::vector<std::string>{"sub", "x~TMP", "~TMP_2_2~", "~TMP_dir"}));
}

TEST(SameRelativeName, FoldsCaseOverUnicodeAndSeparators) {
  EXPECT_TRUE(SameRelativeName("Data/Sub\\A.txt", "data\\sub/a.TXT"));
  EXPECT_FALSE(SameRelativeName("data/a.txt", "data/a.txt2"));
  EXPECT_TRUE(SameRelativeName("data/\xC3\x84", "data/\xC3\xA4"));  // Ä and ä
  EXPECT_TRUE(SameRelativeName("\xD0\x96\xCE\xA3", "\xD0\xB6\xCF\x83"));  // Ж Σ and ж σ
  EXPECT_FALSE(SameRelativeName("\xC3\x84", "A"));
  EXPECT_FALSE(SameRelativeName("\xC3\x84", "\xC3"));  // a byte outside UTF-8 is itself
  EXPECT_FALSE(SameRelativeName("a", ""));
}

}  // namespace

namespace {

// An entry below a name that is an installed file cannot be created, also
// when every file is written under its temporary name first: it fails as a
// file that cannot be created, not as one in use, and nothing changes.
TEST_F(Transaction, FileWhereADirectoryIsNeededGivesThirteenAndRollsBack) {
  fs.AddFile(At("x.txt"), "old x");
  ASSERT_EQ(Write("a.txt", "new a"), 0);
  ASSERT_EQ(Write("x.txt\\y.txt", "new y"), 0);
  EXPECT_EQ(TxnCommit(&t), kResultCreateFailed);
  EXPECT_EQ(TxnRollback(&t), 0);
  EXPECT_EQ(fs.Tree(kTarget), (std::vector<std::string>{"x.txt=old x"}));
  EXPECT_FALSE(AnyTemp());
}

// Temporary names carry the process id and number as "%d" writes them, the
// form earlier runs left behind and a later run's sweep must still match.
TEST(TxnTempPath, WritesNumbersAsSignedDecimals) {
  struct Case {
    uint32_t processId, number;
    const char *path;
  } cases[] = {
      {4242, 0, "C:\\T\\~TMP_4242_0~"},
      {0, 10, "C:\\T\\~TMP_0_10~"},
      {2147483647u, 1000000009u, "C:\\T\\~TMP_2147483647_1000000009~"},
      {2147483648u, 4294967295u, "C:\\T\\~TMP_-2147483648_-1~"},
  };
  for (const Case &c : cases) {
    InstallTransaction t = {};
    t.target = kTarget;
    t.processId = c.processId;
    char *path = TxnTempPath(&t, c.number);
    EXPECT_STREQ(path, c.path);
    free(path);
  }
}

}  // namespace
