// Extraction against the in-memory file system: every result code of a bad
// payload with nothing written, full and delta archives, the entry hook, the
// data sweep and "inst_ver.dat".
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archive_strings.h"
#include "common/result_codes.h"
#include "payload/delta/delta_patch.h"
#include "payload/extract/extract.h"
#include "payload/format/archive_format.h"
#include "payload/format/block_alloc.h"
#include "txn_fake_system.h"

namespace {

using namespace archive_strings;
const char kTarget[] = "C:\\T";

std::string At(const std::string &relative) { return std::string(kTarget) + "\\" + relative; }

// A delta from the old files to the new ones: the rebuilt old archive is
// copied whole, then the new archive's bytes after it are added. The new
// entries must therefore start with the old ones.
std::string Delta(const Files &oldFiles, const Files &newFiles) {
  std::string oldArchive = Entries(oldFiles), newArchive = Entries(newFiles);
  EXPECT_EQ(newArchive.compare(0, oldArchive.size(), oldArchive), 0);
  return DeltaArchive(newArchive, OldList(oldFiles),
                      Patch(oldArchive.size(), oldArchive.size(), newArchive.substr(oldArchive.size()),
                            newArchive.size()));
}

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override { ops = fs.Ops(); }
  int Extract(const std::string &body) {
    return ExtractPayload(kTarget, reinterpret_cast<const uint8_t *>(body.data()), body.size(), ops, &hook);
  }
  // An empty file system, for the next case of a table.
  void StartOver() {
    fs = FakeSystem();
    ops = fs.Ops();
  }
  void Install(const Files &files) {
    for (auto &f : files) fs.AddFile(At(f.first), f.second);
  }
  // In the order of FakeSystem::Tree: by the folded name.
  std::vector<std::string> TreeOf(const Files &files) {
    std::vector<std::pair<std::string, std::string>> keyed;
    for (auto &f : files) {
      std::string name = f.first;
      for (char &c : name) c = c == '/' ? '\\' : c;
      keyed.push_back({FakeSystem::Fold(name), name + "=" + f.second});
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> lines;
    for (auto &k : keyed) lines.push_back(k.second);
    return lines;
  }
  FakeSystem fs;
  const SystemOps *ops;
  EntryHook hook = {};  // the hook every Extract passes
};

const Files kOld = {{"QuarnelBeta.exe", "old exe"}, {"data/a.dat", "old a"}, {"data/stale.dat", "stale"}};
const Files kNew = {{"QuarnelBeta.exe", "new exe"}, {"data/a.dat", "new a"}, {"lib/x.dll", "x"}};

TEST_F(Extraction, FullArchiveReplacesFilesSweepsDataAndRecordsTheDigest) {
  Install(kOld);
  fs.AddFile(At("user.cfg"), "kept: outside data");
  std::string entries = Entries(kNew);
  ASSERT_EQ(Extract(Body(FullArchive(entries))), 0);
  Files expected = kNew;
  expected.push_back({"user.cfg", "kept: outside data"});
  expected.push_back({"inst_ver.dat", Digest(entries)});
  EXPECT_EQ(fs.Tree(kTarget), TreeOf(expected));
}

TEST_F(Extraction, EmptyArchiveCreatesTheTargetAndEmptiesData) {
  fs.AddFile("C:\\elsewhere\\x", "");
  ASSERT_EQ(Extract(Body(FullArchive(""))), 0);
  EXPECT_EQ(fs.Tree(kTarget), TreeOf({{"inst_ver.dat", Digest("")}}));

  Install({{"data/x", "1"}, {"data/sub/y", "2"}, {"top", "3"}});
  ASSERT_EQ(Extract(Body(FullArchive(""))), 0);
  EXPECT_EQ(fs.Tree(kTarget), TreeOf({{"inst_ver.dat", Digest("")}, {"top", "3"}}));
}

TEST_F(Extraction, TargetAndItsAncestorsAreCreated) {
  std::string entries = Entries({{"a", "1"}});
  ASSERT_EQ(ExtractPayload("C:\\x\\y\\T", reinterpret_cast<const uint8_t *>(Body(FullArchive(entries)).data()),
                           Body(FullArchive(entries)).size(), ops, nullptr),
            0);
  EXPECT_EQ(fs.Content("C:\\x\\y\\T\\a"), "1");
}

TEST_F(Extraction, DeltaRebuildsTheOldArchiveAndPatchesIt) {
  // The patch copies the whole rebuilt old archive: any byte of it rebuilt
  // wrongly would fail the digest of the result.
  Files oldFiles = {{"QuarnelBeta.exe", "old exe"}, {"data/a.dat", "aaa"}};
  Files newFiles = {{"QuarnelBeta.exe", "old exe"}, {"data/a.dat", "aaa"}, {"data/b.dat", "bbb"}};
  Install(oldFiles);
  fs.AddFile(At("data/stale.dat"), "stale");
  ASSERT_EQ(Extract(Body(Delta(oldFiles, newFiles))), 0);
  Files expected = newFiles;
  expected.push_back({"inst_ver.dat", Digest(Entries(newFiles))});
  EXPECT_EQ(fs.Tree(kTarget), TreeOf(expected));
}

// A kill after the commit was decided leaves the old files as temporary
// leftovers; a delta that stops at its identity check still takes them,
// but only from a folder that holds an install.
TEST_F(Extraction, DeltaSweepsLeftoversOfAnInstallBeforeItsIdentityCheck) {
  Files oldFiles = {{"client.exe", "old exe"}};
  Files newFiles = {{"client.exe", "old exe"}, {"b.dat", "b"}};
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed);
    fs.nodes.clear();
    fs.AddDirectory(kTarget);
    fs.AddFile(At("client.exe"), "changed exe");
    if (installed) fs.AddFile(At("inst_ver.dat"), "12345678901234567890");
    fs.AddFile(At("~TMP_77_1~"), "older exe");
    EXPECT_EQ(Extract(Body(Delta(oldFiles, newFiles))), kResultNoPreviousVersion);
    EXPECT_EQ(fs.Exists(At("~TMP_77_1~")), !installed);
  }
}

TEST_F(Extraction, DeltaWithALiteralPatchReplacesContent) {
  Install(kOld);
  std::string newEntries = Entries(kNew);
  std::string oldArchive = Entries(kOld);
  std::string body =
      Body(DeltaArchive(newEntries, OldList(kOld), Patch(oldArchive.size(), 0, newEntries, newEntries.size())));
  ASSERT_EQ(Extract(body), 0);
  Files expected = kNew;
  expected.push_back({"inst_ver.dat", Digest(newEntries)});
  EXPECT_EQ(fs.Tree(kTarget), TreeOf(expected));
}

TEST_F(Extraction, BuildOldArchiveLaysOutAnEntrySequenceInListOrder) {
  Files files = {{"z/last", "zz"}, {"a", ""}, {"m.bin", std::string("\0\1\2", 3)}};
  Install(files);
  std::string list = OldList(files);
  GrowBuffer out;
  GrowInit(&out);
  ASSERT_EQ(BuildOldArchive(reinterpret_cast<const uint8_t *>(list.data()), list.size(), kTarget, &out, ops), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data), out.size), Entries(files));
  GrowRelease(&out);
  ASSERT_EQ(BuildOldArchive(nullptr, 0, kTarget, &out, ops), 0);
  EXPECT_EQ(out.size, 0u);
  GrowRelease(&out);
}

// The rebuilt archive is reserved from the files on disk once every listed
// one is there with its size: a list claiming sizes that nothing holds gives
// 9 (previous version not found) with nothing reserved, not 11.
TEST_F(Extraction, BuildOldArchiveReservesNothingBeforeTheFilesAreFound) {
  Install({{"a.txt", "aaa"}, {"b.txt", "bb"}});
  const std::string claimed(1 << 20, 'c');
  const Files lists[] = {
      {{"a.txt", "aaa"}, {"gone.dat", claimed}},
      {{"a.txt", "aaa"}, {"b.txt", claimed}},
  };
  for (const Files &files : lists) {
    std::string list = OldList(files);
    GrowBuffer out;
    GrowInit(&out);
    EXPECT_EQ(BuildOldArchive(reinterpret_cast<const uint8_t *>(list.data()), list.size(), kTarget, &out, ops), 9);
    EXPECT_LT(out.capacity, claimed.size()) << files[1].first;
    GrowRelease(&out);
  }
}

// Installed files that together pass what the 32-bit installer can hold in
// one block give 11 before any of them is read or anything is reserved.
TEST_F(Extraction, BuildOldArchivePastTheBlockLimitGives11AndReservesNothing) {
  const uint32_t big = kMaxBlockSize / 2 + 1;  // one fits, two do not
  std::string list;
  for (const std::string name : {"a.bin", "b.bin"}) {
    fs.AddFile(At(name), "");
    fs.claimedSize[FakeSystem::Fold(At(name))] = big;
    list += Varint(name.size()) + name + Varint(big) + Digest("");
  }
  GrowBuffer out;
  GrowInit(&out);
  EXPECT_EQ(BuildOldArchive(reinterpret_cast<const uint8_t *>(list.data()), list.size(), kTarget, &out, ops),
            kResultOutOfMemory);
  EXPECT_EQ(out.capacity, 0u);
  GrowRelease(&out);
}

// Every rejected payload leaves the installed files exactly as they were and
// writes nothing anywhere.
TEST_F(Extraction, BadPayloadsFailWithTheirCodeBeforeWritingAnything) {
  std::string good = Entries(kNew);
  std::string oldArchive = Entries(kOld);
  Files changedOld = kOld;
  changedOld[1].second = "old A";  // same size, other content
  Files longerOld = kOld;
  longerOld[1].second = "old a!";
  Files missingOld = kOld;
  missingOld.push_back({"data/gone.dat", "gone"});
  std::string literal = Patch(oldArchive.size(), 0, good, good.size());
  std::string wrongTag = literal;
  wrongTag[7] = '3';
  std::string wrongBytes = Patch(oldArchive.size(), 0, good.substr(0, good.size() - 1) + "?", good.size());
  std::string truncatedPatch = Patch(oldArchive.size(), oldArchive.size() + 1, good, good.size());
  std::string lzmaGarbage = Varint(100) + Varint(0) + std::string("\x5d\0\0\0\x02garbage", 12);

  struct Case {
    const char *what;
    std::string body;
    int code;
  } cases[] = {
      {"body shorter than its digest", std::string(19, 'x'), 1},
      {"empty body", "", 1},
      {"archive header truncated", Body(Varint(kArchiveFull) + std::string(19, 'd')), 1},
      {"digest mismatch", Body(FullArchive(good)).replace(25, 1, "?"), 2},
      {"LZMA stream broken", Digest(lzmaGarbage) + lzmaGarbage, 3},
      {"filter 2", Body(FullArchive(good), 2), 4},
      {"archive type 0x301", Body(Varint(0x301) + Digest(good) + good), 4},
      {"delta old-file list longer than the archive", Body(Varint(kArchiveDelta) + Digest(good) + Varint(1000)), 1},
      {"delta patch with a wrong tag", Body(DeltaArchive(good, OldList(kOld), wrongTag)), 5},
      {"delta patch naming another old size", Body(DeltaArchive(good, OldList(kOld), Patch(1, 0, good, 9))), 5},
      {"delta patch of 7 bytes", Body(DeltaArchive(good, OldList(kOld), "GBSDIF4")), 5},
      {"delta patch yielding other bytes", Body(DeltaArchive(good, OldList(kOld), wrongBytes)), 6},
      {"delta patch stopping early", Body(DeltaArchive(good, OldList(kOld), truncatedPatch)), 6},
      {"old-file record truncated", Body(DeltaArchive(good, OldList(kOld).substr(0, 30), literal)), 7},
      {"old-file name of 256 bytes", Body(DeltaArchive(good, Varint(256) + std::string(256, 'a'), literal)), 7},
      {"old file changed by the user", Body(DeltaArchive(good, OldList(changedOld), literal)), 9},
      {"old file of another size", Body(DeltaArchive(good, OldList(longerOld), literal)), 9},
      {"old file missing", Body(DeltaArchive(good, OldList(missingOld), literal)), 9},
      {"entry name of 256 bytes", Body(FullArchive(Entries({{std::string(256, 'n'), "x"}}))), 8},
      {"entry data one byte short", Body(FullArchive(good.substr(0, good.size() - 1))), 8},
      {"bad last entry after good ones", Body(FullArchive(good + Varint(3) + "abc" + Varint(5) + "1234")), 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StartOver();
    Install(kOld);
    std::vector<std::string> before;
    for (auto &kv : fs.nodes) before.push_back(kv.first);
    EXPECT_EQ(Extract(c.body), c.code);
    std::vector<std::string> after;
    for (auto &kv : fs.nodes) after.push_back(kv.first);
    EXPECT_EQ(after, before) << "no file or directory made or removed anywhere";
    EXPECT_EQ(fs.Tree(kTarget), TreeOf(kOld));
  }
}

// Names that could reach outside the target directory: entries give 8 and
// old-file-list records 7, and nothing is written, not even the good
// entries before them.
TEST_F(Extraction, EscapingNamesAreRefusedBeforeAnythingIsWritten) {
  std::vector<std::string> names = {
      "\\abs.txt", "/abs.txt", "C:\\x.txt", "C:x.txt", "\\\\server\\share\\x", "../up.txt", "a/../../up.txt",
      "a\\..\\b", "a//b", "a/", "a/./b", "file.txt:stream", "CON", "nul.txt", "sub/Com1.log", "LPT9", "aux ",
      std::string("a\0b", 3), "a.", "b ", "data./x", "data /x", "COM\xC2\xB9", "lpt\xC2\xB3.txt",
  };
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    StartOver();
    std::string entries = Entries({{"first.txt", "1"}, {name, "evil"}, {"last.txt", "3"}});
    EXPECT_EQ(Extract(Body(FullArchive(entries))), kResultArchiveEntry);
    EXPECT_TRUE(fs.nodes.empty()) << "not even the target directory is made";

    Install({{"a.txt", "a"}});
    std::string list = OldList({{"a.txt", "a"}}) + Varint(name.size()) + name + Varint(1) + Digest("x");
    EXPECT_EQ(Extract(Body(DeltaArchive(entries, list, "GBSDIF42"))), kResultOldFileList);
    EXPECT_EQ(fs.Tree(kTarget), TreeOf({{"a.txt", "a"}}));
  }
  // The longest name is fine, and so are names that merely look odd.
  FakeSystem fresh;
  fs = fresh;
  ops = fs.Ops();
  for (const std::string &name : {std::string("COM10"), std::string("..a"), std::string("a..b/c")}) {
    EXPECT_EQ(Extract(Body(FullArchive(Entries({{name, "ok"}})))), 0) << name;
    EXPECT_EQ(fs.Content(At(name)), "ok");
  }
}

// The longest entry name is read; whether it fits the system's 260 units
// with the target in front is the write's business (10), and the files
// written before are taken back.
TEST_F(Extraction, PathsTooLongForTheSystemGive10) {
  Install({{"a", "old a"}});
  std::string longest(255, 'n');
  EXPECT_EQ(Extract(Body(FullArchive(Entries({{"a", "new a"}, {longest, "x"}})))),
            kResultPathConversion);  // C:\T\ + 255
  EXPECT_EQ(fs.Tree(kTarget), TreeOf({{"a", "old a"}}));
  std::string fits(254, 'n');
  EXPECT_EQ(Extract(Body(FullArchive(Entries({{"a", "new a"}, {fits, "x"}})))), 0);
  EXPECT_EQ(fs.Content(At(fits)), "x");
}

// Two names Windows opens as one file: the second write would replace the
// first, and a rollback would restore the wrong one.
TEST_F(Extraction, TwoEntriesForOneFileAreRefused) {
  const std::pair<const char *, const char *> pairs[] = {
      {"data/a.dat", "Data/A.dat"},
      {"data/a.dat", "data\\a.dat"},
      {"data/a.dat", "data/a.dat"},
      {"data/\xC3\xA4.txt", "DATA/\xC3\x84.txt"},  // NTFS folds the case of non-ASCII letters too
      {"\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\x92"},
      {"\xD0\xB4", "\xD0\x94"},
      // Letters whose full upper case is two letters fold by their one-letter
      // (simple) mapping: U+1F80 and U+1F88, U+1FB3 and U+1FBC, U+1FF3 and U+1FFC.
      {"\xE1\xBE\x80.txt", "\xE1\xBE\x88.txt"},
      {"\xE1\xBE\xA7", "\xE1\xBE\xAF"},
      {"\xE1\xBE\xB3", "\xE1\xBE\xBC"},
      {"\xE1\xBF\x83", "\xE1\xBF\x8C"},
      {"\xE1\xBF\xB3", "\xE1\xBF\xBC"},
  };
  for (const auto &pair : pairs) {
    EXPECT_EQ(Extract(Body(FullArchive(Entries({{pair.first, "1"}, {"x", "2"}, {pair.second, "3"}})))),
              kResultArchiveEntry)
        << pair.second;
    EXPECT_TRUE(fs.nodes.empty());
  }
  EXPECT_EQ(Extract(Body(FullArchive(Entries({{"\xC3\xA4", "1"}, {"a", "2"}, {"\xC3\x97", "3"}})))), 0);
  // No simple upper case: U+00DF and "SS", U+1FB2 and U+1FBA stay apart.
  EXPECT_EQ(Extract(Body(FullArchive(Entries({{"\xC3\x9F", "1"}, {"SS", "2"}, {"\xE1\xBE\xB2", "3"},
                                              {"\xE1\xBE\xBA", "4"}})))),
            0);
}

// The names of one file that a later failure would have mixed up: with a
// file locked, the run ends before anything is written, every old file as it
// was.
TEST_F(Extraction, AliasesOfOneFileLoseNothingOnRollback) {
  const std::vector<Files> cases = {
      {{"a", "new a"}, {"a.", "new a dot"}, {"z.txt", "new z"}},
      {{"\xC3\xA4.txt", "new"}, {"\xC3\x84.txt", "new upper"}, {"z.txt", "new z"}},
  };
  for (const Files &entries : cases) {
    SCOPED_TRACE(entries[1].first);
    StartOver();
    Install({{entries[0].first, "old"}, {"z.txt", "old z"}});
    fs.Lock(At("z.txt"));
    EXPECT_EQ(Extract(Body(FullArchive(Entries(entries)))), kResultArchiveEntry);
    EXPECT_EQ(fs.Tree(kTarget), TreeOf({{entries[0].first, "old"}, {"z.txt", "old z"}}));
  }
}

// A junction or directory link inside the target leads anywhere: no entry is
// written through one (8 before anything is written), an entry does not
// replace a directory, and the sweep does not enter a linked "data". Files
// below a link node stand for what the link shows.
TEST_F(Extraction, LinksAndDirectoriesInTheWayAreNotWrittenThrough) {
  struct Case {
    const char *what;
    const char *link;  // directory made a link, relative to the target
    Files entries;
  };
  const Case cases[] = {
      {"entry below a linked directory", "lib", {{"a.txt", "new a"}, {"lib/x.dll", "evil"}}},
      {"entry below a link, other case", "Lib", {{"lib/new.dll", "evil"}}},
      {"entry below a link deeper down", "plugins/third", {{"plugins/third/x.dll", "evil"}}},
      {"entry below a linked data", "data", {{"data/x", "evil"}}},
      {"entry naming a directory", nullptr, {{"a.txt", "new a"}, {"sub", "file"}}},
      {"entry naming a link", "lib", {{"lib", "file"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StartOver();
    Install({{"a.txt", "old a"}, {"sub/s.txt", "s"}});
    if (c.link) {
      fs.AddDirectory(At(c.link), true);
      fs.AddFile(At(std::string(c.link) + "/x.dll"), "outside");
    }
    std::vector<std::string> before = fs.Tree(kTarget), children = fs.Children(kTarget);
    EXPECT_EQ(Extract(Body(FullArchive(Entries(c.entries)))), kResultArchiveEntry);
    EXPECT_EQ(fs.Tree(kTarget), before) << "nothing written";
    EXPECT_EQ(fs.Children(kTarget), children);
    EXPECT_TRUE(fs.moves.empty());
  }
}

TEST_F(Extraction, ALinkedDataDirectoryIsNotSwept) {
  Install({{"QuarnelBeta.exe", "old"}});
  fs.AddDirectory(At("data"), true);
  fs.AddFile(At("data/documents.txt"), "the user's");
  fs.AddFile(At("data/sub/more.txt"), "the user's too");
  std::string entries = Entries({{"QuarnelBeta.exe", "new"}});
  EXPECT_EQ(Extract(Body(FullArchive(entries))), 0);
  EXPECT_EQ(fs.Tree(kTarget), TreeOf({{"QuarnelBeta.exe", "new"},
                                      {"data/documents.txt", "the user's"},
                                      {"data/sub/more.txt", "the user's too"},
                                      {"inst_ver.dat", Digest(entries)}}));
}

// The last entry's new content, or the version file written after it: a
// version file that cannot be written fails the run with its code too, the
// old one kept, rather than leave a client no delta will find again.
TEST_F(Extraction, AFailureAtTheLastEntryRestoresEveryEarlierFile) {
  for (const char *failing : {"~TMP_4242_6~", "~TMP_4242_8~"}) {
    SCOPED_TRACE(failing);
    fs.nodes.clear();
    Install({{"a.txt", "old a"}, {"sub/b.txt", "old b"}, {"data/keep.dat", "old keep"}, {"inst_ver.dat", "v1"}});
    fs.AddFile(At("z.txt"), "old z");
    fs.failWriteOf = At(failing);
    fs.writeFailure = kResultCreateFailed;
    Files files = {{"a.txt", "new a"}, {"new/deep/c.txt", "new c"}, {"sub/b.txt", "new b"}, {"z.txt", "new z"}};
    EXPECT_EQ(Extract(Body(FullArchive(Entries(files)))), kResultCreateFailed);
    EXPECT_EQ(fs.Tree(kTarget), TreeOf({{"a.txt", "old a"},
                                        {"sub/b.txt", "old b"},
                                        {"data/keep.dat", "old keep"},
                                        {"inst_ver.dat", "v1"},
                                        {"z.txt", "old z"}}));
    EXPECT_FALSE(fs.Exists(At("new")));
  }
}

TEST_F(Extraction, ALockedStaleDataFileRollsEverythingBack) {
  Install({{"QuarnelBeta.exe", "old exe"}, {"data/stale.dat", "stale"}});
  fs.Lock(At("data/stale.dat"));
  EXPECT_EQ(Extract(Body(FullArchive(Entries({{"QuarnelBeta.exe", "new exe"}, {"data/n.dat", "n"}})))),
            kResultFilesInUse);
  EXPECT_EQ(fs.Tree(kTarget), TreeOf({{"QuarnelBeta.exe", "old exe"}, {"data/stale.dat", "stale"}}));
}

TEST_F(Extraction, AFileLockedThroughEveryPassGives18AndLeavesNoTempBehindNextTime) {
  Install({{"QuarnelBeta.exe", "old exe"}, {"b.txt", "old b"}});
  fs.Lock(At("b.txt"));
  Files files = {{"QuarnelBeta.exe", "new exe"}, {"b.txt", "new b"}};
  std::string body = Body(FullArchive(Entries(files)));
  EXPECT_EQ(Extract(body), kResultFilesInUse);
  EXPECT_EQ(fs.Tree(kTarget), TreeOf({{"QuarnelBeta.exe", "old exe"}, {"b.txt", "old b"}}));
  fs.Unlock(At("b.txt"));
  fs.AddFile(At("~TMP_17_3~"), "left by a killed run");
  EXPECT_EQ(Extract(body), 0);
  files.push_back({"inst_ver.dat", Digest(Entries(files))});
  EXPECT_EQ(fs.Tree(kTarget), TreeOf(files));
}

// Sweeps delete what an earlier install left; in a folder that holds none
// (a portable install run from Downloads) every file is the user's: only
// the archive's files are written, and nothing else goes.
TEST_F(Extraction, OnlyAFolderHoldingAnInstallIsSwept) {
  const Files users = {{"data/thesis.docx", "the user's"}, {"~tmp notes.txt", "the user's too"},
                       {"~TMP_17_3~", "named like a leftover"}};
  const Files archive = {{"README.txt", "new"}, {"data/skin.dat", "skin"}};
  struct Case {
    const char *what;
    Files before;  // besides the user's files
    bool swept;
  } cases[] = {
      {"nothing else", {}, false},
      {"a version file of another size", {{"inst_ver.dat", std::string(19, 'v')}}, false},
      {"a folder named as the client", {{"QuarnelBeta.exe/x", "x"}}, false},
      {"a version file", {{"inst_ver.dat", std::string(20, 'v')}}, true},
      {"the client", {{"quarnelbeta.EXE", "old exe"}}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StartOver();
    Install(users);
    Install(c.before);
    ASSERT_EQ(Extract(Body(FullArchive(Entries(archive)))), 0);
    for (const auto &f : archive) EXPECT_EQ(fs.Content(At(f.first)), f.second);
    for (const auto &f : users) EXPECT_EQ(fs.Exists(At(f.first)), !c.swept) << f.first;
  }
}

TEST_F(Extraction, EntryHookKeepsWritesOrStops) {
  Install({{"QuarnelBeta.exe", "old exe"}, {"data/prefs", "user prefs"}, {"data/stale", "stale"}});
  std::vector<std::string> seen;
  hook.context = &seen;
  hook.check = [](void *context, const char *target, const char *name, const uint8_t *data, uint32_t size) {
    static_cast<std::vector<std::string> *>(context)->push_back(std::string(target) + "|" + name + "|" + std::string(reinterpret_cast<const char *>(data), size));
    if (strcmp(name, "data/PREFS") == 0 || strcmp(name, "QuarnelBeta.exe") == 0) return kHookKeepFile;
    return strcmp(name, "stop") == 0 ? kResultDownloadedInstallerFailed : 0;
  };
  std::string entries = Entries({{"QuarnelBeta.exe", "new exe"}, {"data/PREFS", "default prefs"}, {"x", "new x"}});
  ASSERT_EQ(Extract(Body(FullArchive(entries))), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"C:\\T|QuarnelBeta.exe|new exe", "C:\\T|data/PREFS|default prefs",
                                            "C:\\T|x|new x"}));
  EXPECT_EQ(fs.Tree(kTarget), TreeOf({{"QuarnelBeta.exe", "old exe"},
                                      {"data/prefs", "user prefs"},
                                      {"inst_ver.dat", Digest(entries)},
                                      {"x", "new x"}}));

  auto before = fs.Tree(kTarget);
  EXPECT_EQ(Extract(Body(FullArchive(Entries({{"x", "newer x"}, {"stop", ""}})))), kResultDownloadedInstallerFailed);
  EXPECT_EQ(fs.Tree(kTarget), before);
}

TEST_F(Extraction, HookThatAsksToWriteTheRestIsNotCalledAgain) {
  int calls = 0;
  hook.context = &calls;
  hook.check = [](void *context, const char *, const char *, const uint8_t *, uint32_t) {
    ++*static_cast<int *>(context);
    return kHookWriteRest;
  };
  std::string entries = Entries({{"a", "new a"}, {"b", "new b"}});
  ASSERT_EQ(Extract(Body(FullArchive(entries))), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(hook.check, nullptr);
  EXPECT_EQ(fs.Tree(kTarget), TreeOf({{"a", "new a"}, {"b", "new b"}, {"inst_ver.dat", Digest(entries)}}));
}

}  // namespace
