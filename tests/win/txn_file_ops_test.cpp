// The shared file operations on real files under Wine: WriteWholeFile's
// results, UTF-8 paths, directories, deletion now or at restart, moves and
// the directory listing of the transaction.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include <string>
#include <vector>

#include "common/file_ops.h"
#include "common/result_codes.h"
#include "payload/txn/system_ops.h"
#include "payload/txn/system_ops_win.h"
#include "machine_support.h"
#include "txn_support.h"

namespace {

using namespace txn_test;
using machine_test::Wide;

class TxnFileOps : public ::testing::Test {
 protected:
  void SetUp() override { dir = Scratch("ops"); }
  void TearDown() override { RemoveAll(dir); }
  std::string At(const std::string &name) const { return dir + "\\" + name; }
  std::string dir;
};

TEST_F(TxnFileOps, WriteWholeFileGivesItsResultCodes) {
  EXPECT_EQ(WriteWholeFile(At("empty").c_str(), "", 0), 0);
  EXPECT_EQ(Get(At("empty")), "");
  EXPECT_EQ(WriteWholeFile(At("f").c_str(), "longer text", 11), 0);
  EXPECT_EQ(WriteWholeFile(At("f").c_str(), "short", 5), 0);
  EXPECT_EQ(Get(At("f")), "short");  // replaced, not overwritten in place

  CreateDirectoryUtf8(At("d").c_str());
  struct {
    const char *what;
    std::string path;
    int code;
  } cases[] = {
      {"parent directory missing", At("missing\\f"), 13},
      {"a directory in the way", At("d"), 13},
      {"a file where a directory should be", At("f\\g"), 13},
      {"path of 260 units", At(std::string(259 - dir.size(), 'n')), 10},
      {"path not UTF-8", At("bad\xC3"), 10},
  };
  for (auto &c : cases) {
    EXPECT_EQ(WriteWholeFile(c.path.c_str(), "x", kResultPayloadTruncated), c.code) << c.what;
  }
  // The longest path that converts works.
  std::string longest = At(std::string(258 - dir.size(), 'n'));
  ASSERT_EQ(longest.size(), 259u);
  EXPECT_EQ(WriteWholeFile(longest.c_str(), "x", 1), 0);
}

TEST_F(TxnFileOps, WriteWholeFileOfAFileInUseGives14AndLeavesItAlone) {
  Put(At("busy"), "old");
  Holder holder({At("busy")});
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(WriteWholeFile(At("busy").c_str(), "new", 3), kResultFileInUse);
  holder.Release();
  EXPECT_EQ(Get(At("busy")), "old");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"busy"});  // nothing left at a temporary name
}

// Nothing that already stands at either name is written: a hard link at the
// path is replaced (its other name keeps its content), and a file at the
// first temporary name (a planted link, or a kill's leftover) is passed by.
TEST_F(TxnFileOps, WriteWholeFileWritesNothingThatWasThereBefore) {
  Put(At("precious.ini"), "keep");
  ASSERT_TRUE(CreateHardLinkA(At("marker").c_str(), At("precious.ini").c_str(), nullptr));
  std::string planted = "~TMP_" + std::to_string(GetCurrentProcessId()) + "_w0~";
  Put(At(planted), "planted");
  EXPECT_EQ(WriteWholeFile(At("marker").c_str(), "new", 3), 0);
  EXPECT_EQ(Get(At("marker")), "new");
  EXPECT_EQ(Get(At("precious.ini")), "keep");
  EXPECT_EQ(Get(At(planted)), "planted");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"marker", "precious.ini", planted}));
}

// A file made new never opens what stands at its name: whatever is there
// (a file, another name of a file outside, a directory, a file another
// process holds) gives kNameTaken and stays exactly as it was.
TEST_F(TxnFileOps, CreateNewFileNeverOpensWhatStandsThere) {
  Put(At("outside\\precious.ini"), "keep");
  Put(At("file"), "a user's file");
  ASSERT_TRUE(CreateHardLinkA(At("hard").c_str(), At("outside\\precious.ini").c_str(), nullptr));
  CreateDirectoryUtf8(At("dir").c_str());
  Put(At("held"), "held content");
  Holder holder({At("held")});
  ASSERT_TRUE(holder.holding());
  for (const char *name : {"file", "hard", "dir", "held"}) {
    EXPECT_EQ(CreateNewFileFlushed(At(name).c_str(), "new", 3), kNameTaken) << name;
  }
  holder.Release();
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{"file=a user's file", "hard=keep", "held=held content",
                                                 "outside\\precious.ini=keep"}));

  struct {
    const char *what;
    std::string path;
    int code;
  } cases[] = {
      {"a free name", At("fresh"), 0},
      {"an empty file", At("empty"), 0},
      {"parent directory missing", At("missing\\f"), kResultCreateFailed},
      {"a file where a directory should be", At("file\\g"), kResultCreateFailed},
      {"path of 260 units", At(std::string(259 - dir.size(), 'n')), kResultPathConversion},
  };
  for (auto &c : cases) {
    uint32_t n = c.path == At("empty") ? 0 : 5;
    EXPECT_EQ(CreateNewFileFlushed(c.path.c_str(), "bytes", n), c.code) << c.what;
  }
  EXPECT_EQ(Get(At("fresh")), "bytes");
  EXPECT_EQ(Get(At("empty")), "");
}

// The random bits of the names differ from draw to draw (64 draws of 32
// bits repeat by chance about once in ten million runs).
TEST_F(TxnFileOps, RandomNumbersDiffer) {
  std::vector<uint32_t> seen;
  for (int i = 0; i < 64; i++) seen.push_back(RandomNumber());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "64 draws of 32 bits repeat";
}

TEST_F(TxnFileOps, UnicodePathsRoundTrip) {
  std::string sub = At("M\xC3\xBCsik \xF0\x9F\x8E\xB5");
  ASSERT_TRUE(CreateDirectoryUtf8(sub.c_str()));
  EXPECT_FALSE(CreateDirectoryUtf8(sub.c_str()));  // exists already
  std::string file = sub + "\\\xE6\x9B\xB2.txt";
  ASSERT_EQ(WriteWholeFile(file.c_str(), "la", 2), 0);
  EXPECT_TRUE(PathExistsUtf8(file.c_str()));
  EXPECT_EQ(Get(file), "la");
  EXPECT_EQ(Names(sub), std::vector<std::string>{"\xE6\x9B\xB2.txt"});
  EXPECT_TRUE(DeleteFileUtf8(file.c_str()));
  EXPECT_FALSE(PathExistsUtf8(file.c_str()));
  EXPECT_TRUE(RemoveDirectoryUtf8(sub.c_str()));
  EXPECT_FALSE(PathExistsUtf8(sub.c_str()));
}

TEST_F(TxnFileOps, ParentDirectoriesAreMadeAndOnlyEmptyOnesRemoved) {
  CreateParentDirectories(dir.c_str(), "a/b\\c/file.txt");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"a"});
  EXPECT_EQ(Names(At("a\\b")), std::vector<std::string>{"c"});
  EXPECT_TRUE(Names(At("a\\b\\c")).empty());  // the file itself is not made
  Put(At("a\\keep.txt"), "k");
  RemoveEmptyParentDirectories(dir.c_str(), "a/b\\c/file.txt");
  EXPECT_EQ(Names(At("a")), std::vector<std::string>{"keep.txt"});

  // With an empty base every ancestor of an absolute path is made.
  std::string deep = At("x\\y\\z\\target");
  CreateParentDirectories("", deep.c_str());
  EXPECT_TRUE(Exists(At("x\\y\\z")));
  EXPECT_FALSE(Exists(deep));
}

static std::wstring PendingRenames() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key)) {
    return L"";
  }
  std::vector<wchar_t> data(65536);
  DWORD size = data.size() * sizeof(wchar_t);
  DWORD type;
  LONG rc = RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type,
                             reinterpret_cast<BYTE *>(data.data()), &size);
  RegCloseKey(key);
  if (rc) return L"";
  std::wstring all(data.data(), size / sizeof(wchar_t));
  for (auto &c : all) c = c ? towlower(c) : L'|';
  return all;
}

static std::wstring Lower(const std::string &utf8) {
  std::wstring out;
  for (char c : utf8) out += static_cast<wchar_t>(tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST_F(TxnFileOps, DeleteOrScheduleDeleteDeletesNowOrAtRestart) {
  Put(At("free"), "x");
  EXPECT_TRUE(DeleteOrScheduleDelete(At("free").c_str()));
  EXPECT_FALSE(Exists(At("free")));

  // A file that is not there is done with, and nothing is registered for it.
  EXPECT_TRUE(DeleteOrScheduleDelete(At("never-there").c_str()));
  EXPECT_EQ(PendingRenames().find(Lower(At("never-there"))), std::wstring::npos);

  Put(At("busy"), "x");
  Holder holder({At("busy")});
  ASSERT_TRUE(holder.holding());
  EXPECT_TRUE(DeleteOrScheduleDelete(At("busy").c_str()));
  EXPECT_TRUE(Exists(At("busy")));
  EXPECT_NE(PendingRenames().find(Lower(At("busy"))), std::wstring::npos);
}

// DeleteFile refuses a read-only file; the installer deletes only files it
// wrote or moved aside, so both deletes clear the attribute first.
TEST_F(TxnFileOps, ReadOnlyFilesAreDeletedToo) {
  Put(At("plain"), "x");
  Put(At("scheduled"), "x");
  for (const char *name : {"plain", "scheduled"})
    ASSERT_TRUE(SetFileAttributesA(At(name).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(DeleteFileUtf8(At("plain").c_str()));
  EXPECT_TRUE(DeleteOrScheduleDelete(At("scheduled").c_str()));
  EXPECT_EQ(Tree(dir), std::vector<std::string>{});
  EXPECT_EQ(PendingRenames().find(Lower(At("scheduled"))), std::wstring::npos) << "deleted now, not at restart";
}

TEST_F(TxnFileOps, MoveFileReplacingReplacesUnlessInUse) {
  Put(At("from"), "new");
  Put(At("to"), "old");
  EXPECT_TRUE(MoveFileReplacing(At("from").c_str(), At("to").c_str()));
  EXPECT_EQ(Tree(dir), std::vector<std::string>{"to=new"});
  Put(At("from"), "newer");
  Holder holder({At("to")});
  ASSERT_TRUE(holder.holding());
  EXPECT_FALSE(MoveFileReplacing(At("from").c_str(), At("to").c_str()));
  EXPECT_FALSE(MoveFileReplacing(At("to").c_str(), At("elsewhere").c_str()));
  holder.Release();
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{"from=newer", "to=new"}));
}

// Links made by the Unix side, into a folder outside the scratch tree:
// under Wine a file link opened without following still opens its target,
// and a move or delete through that handle would take the outside file.
class TxnLinks : public TxnFileOps {
 protected:
  void SetUp() override {
    TxnFileOps::SetUp();
    outside = Scratch("outside");
    Put(outside + "\\victim.txt", "the user's file outside");
    CreateDirectoryA((outside + "\\empty").c_str(), nullptr);
  }
  void TearDown() override {
    for (const std::string &link : links) RemoveUnixLink(link);
    RemoveAll(outside);
    TxnFileOps::TearDown();
  }
  std::string Link(const std::string &name, const std::string &target) {
    std::string link = At(name);
    links.push_back(link);
    EXPECT_TRUE(MakeUnixLink(link, target)) << name;
    return link;
  }
  std::vector<std::string> Outside() const {
    std::vector<std::string> tree = Tree(outside);
    for (const std::string &name : Names(outside)) tree.push_back(name);
    return tree;
  }
  std::string outside;
  std::vector<std::string> links;
};

// Every move and delete of the transaction opens what stands at the name
// without following it and acts on that handle: a link, or what it leads
// to, is refused, and the outside stays as it was.
TEST_F(TxnLinks, MovesAndDeletesNeverActOnWhatALinkLeadsTo) {
  const SystemOps *ops = NativeSystemOps();
  std::string fileLink = Link("README.txt", outside + "\\victim.txt");
  std::string dirLink = Link("gone", outside + "\\empty");
  std::vector<std::string> before = Outside();
  struct {
    const char *what;
    bool result;
  } cases[] = {
      {"moveFileDurably of a file link", ops->moveFileDurably(fileLink.c_str(), At("~TMP_1_1~").c_str())},
      {"deleteFile of a file link", ops->deleteFile(fileLink.c_str())},
      {"deleteOrScheduleDelete of a file link", ops->deleteOrScheduleDelete(fileLink.c_str())},
      {"removeEmptyDirectory of a directory link", ops->removeEmptyDirectory(dirLink.c_str())},
      {"moveFileDurably of a directory link", ops->moveFileDurably(dirLink.c_str(), At("~TMP_1_3~").c_str())},
  };
  for (auto &c : cases) EXPECT_FALSE(c.result) << c.what;
  EXPECT_EQ(Outside(), before);
  EXPECT_EQ(Get(fileLink), "the user's file outside");
  EXPECT_FALSE(Exists(At("~TMP_1_1~")));
  EXPECT_FALSE(Exists(At("~TMP_1_3~")));
  // A plain file still moves and goes, a read-only one too.
  Put(At("plain"), "p");
  ASSERT_TRUE(SetFileAttributesA(At("plain").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(ops->moveFileDurably(At("plain").c_str(), At("moved").c_str()));
  EXPECT_TRUE(ops->deleteFile(At("moved").c_str()));
  EXPECT_FALSE(Exists(At("moved")));
}

// Each directory is made and held from the top down: a link planted at
// one ends the walk before anything is created through it.
TEST_F(TxnLinks, ParentDirectoriesAreNeverMadeThroughALink) {
  const SystemOps *ops = NativeSystemOps();
  Link("lib", outside + "\\empty");
  std::vector<std::string> before = Outside();
  EXPECT_EQ(ops->createParentDirectories(dir.c_str(), "lib\\fresh\\added.dll"), kPathOther);
  EXPECT_EQ(Outside(), before);
  Put(At("file"), "f");
  EXPECT_EQ(ops->createParentDirectories(dir.c_str(), "file\\sub\\x.dll"), kPathFile);
  EXPECT_EQ(ops->createParentDirectories(dir.c_str(), "new\\deeper\\x.dll"), kPathDirectory);
  EXPECT_TRUE(Exists(At("new\\deeper")));
  ops->releaseHeldDirectories();
}

// A held directory can be neither renamed nor removed, by this process or
// another, so that no one can swap it for a junction; files inside still
// come and go. Removal by handle lets the run's own hold go first, and
// leaves a directory that is not empty.
TEST_F(TxnLinks, AHeldDirectoryStaysWhereItIs) {
  const SystemOps *ops = NativeSystemOps();
  Put(At("lib\\core.dll"), "core");
  std::string dirLink = Link("linked", outside + "\\empty");
  EXPECT_EQ(ops->holdDirectory(dirLink.c_str()), kPathOther);
  EXPECT_EQ(ops->holdDirectory(At("lib\\core.dll").c_str()), kPathFile);
  EXPECT_EQ(ops->holdDirectory(At("missing").c_str()), kPathMissing);
  ASSERT_EQ(ops->holdDirectory(At("lib").c_str()), kPathDirectory);
  EXPECT_EQ(ops->holdDirectory(At("lib").c_str()), kPathDirectory);  // held once
  EXPECT_FALSE(MoveFileExW(Wide(At("lib")).c_str(), Wide(At("lib.kept")).c_str(), 0));
  Put(At("lib\\new.dll"), "new");
  EXPECT_TRUE(ops->moveFileDurably(At("lib\\new.dll").c_str(), At("lib\\newer.dll").c_str()));
  EXPECT_TRUE(ops->deleteFile(At("lib\\newer.dll").c_str()));
  EXPECT_FALSE(ops->removeEmptyDirectory(At("lib").c_str()));  // not empty
  EXPECT_FALSE(MoveFileExW(Wide(At("lib")).c_str(), Wide(At("lib.kept")).c_str(), 0)) << "held again";
  ASSERT_TRUE(DeleteFileUtf8(At("lib\\core.dll").c_str()));
  EXPECT_TRUE(ops->removeEmptyDirectory(At("lib").c_str()));
  EXPECT_FALSE(Exists(At("lib")));
  ASSERT_EQ(ops->holdDirectory(dir.c_str()), kPathDirectory);
  ops->releaseHeldDirectories();
  EXPECT_TRUE(MoveFileExW(Wide(dir).c_str(), Wide(dir + ".moved").c_str(), 0));
  EXPECT_TRUE(MoveFileExW(Wide(dir + ".moved").c_str(), Wide(dir).c_str(), 0));
}

TEST_F(TxnFileOps, ListingNamesKindsAndStops) {
  Put(At("a.txt"), "");
  Put(At("sub\\b.txt"), "");
  struct Seen {
    std::vector<std::string> names;
    std::string stopAt;
  } seen;
  auto visit = [](void *ctx, const char *name, uint32_t kind) {
    Seen *s = static_cast<Seen *>(ctx);
    s->names.push_back(std::string(name) + ((kind & kListedDirectory) ? "/" : ""));
    return s->stopAt == name ? 7 : 0;
  };
  const SystemOps *ops = NativeSystemOps();
  EXPECT_EQ(ops->listDirectory(dir.c_str(), visit, &seen), 0);
  std::sort(seen.names.begin(), seen.names.end());
  EXPECT_EQ(seen.names, (std::vector<std::string>{"a.txt", "sub/"}));  // no "." or ".."
  seen = Seen{{}, "a.txt"};
  Put(At("only.txt"), "");
  DeleteFileUtf8(At("a.txt").c_str());
  RemoveAll(At("sub"));
  seen.stopAt = "only.txt";
  EXPECT_EQ(ops->listDirectory(dir.c_str(), visit, &seen), kResultOldFileList);
  EXPECT_EQ(ops->listDirectory(At("missing").c_str(), visit, &seen), 0);
}

}  // namespace
