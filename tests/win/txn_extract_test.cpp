// Extraction on real files under Wine: the entry hook, "inst_ver.dat", an
// archive without entries, and stale files under "data" against names that
// differ only in case or separators.
#include <windows.h>

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "../unit/archive_strings.h"
#include "common/result_codes.h"
#include "payload/extract/extract.h"
#include "payload/txn/system_ops_win.h"
#include "txn_support.h"

namespace {

using namespace txn_test;
using namespace archive_strings;

class TxnExtractOnDisk : public ::testing::Test {
 protected:
  void SetUp() override { dir = Scratch("extract"); }
  void TearDown() override { RemoveAll(dir); }
  std::string At(const std::string &name) const { return dir + "\\" + name; }
  int Extract(const std::string &target, const std::string &body) {
    return ExtractPayload(target.c_str(), reinterpret_cast<const uint8_t *>(body.data()), body.size(),
                          NativeSystemOps(), &hook);
  }
  std::string dir;
  EntryHook hook = {};  // the hook every Extract passes
};

std::vector<std::string> g_hookCalls;

int KeepPrefsAndClient(void *, const char *target, const char *name, const uint8_t *data, uint32_t size) {
  g_hookCalls.push_back(std::string(name) + "=" + std::string(reinterpret_cast<const char *>(data), size));
  if (strcmp(name, "QuarnelBeta.exe") == 0 || strcmp(name, "data/prefs.dat") == 0) return kHookKeepFile;
  return 0;
}

TEST_F(TxnExtractOnDisk, HookKeepsAFileAndItsTwinUnderData) {
  Put(At("QuarnelBeta.exe"), "running client");
  Put(At("DATA\\Prefs.DAT"), "user prefs");  // the entry names it data/prefs.dat
  Put(At("data\\stale.dat"), "stale");
  g_hookCalls.clear();
  hook.check = KeepPrefsAndClient;
  std::string entries = Entries({{"QuarnelBeta.exe", "new client"}, {"data/prefs.dat", "defaults"}, {"lib\\x.dll", "x"}});
  ASSERT_EQ(Extract(dir, Body(FullArchive(entries))), 0);
  EXPECT_EQ(g_hookCalls, (std::vector<std::string>{"QuarnelBeta.exe=new client", "data/prefs.dat=defaults",
                                                   "lib\\x.dll=x"}));
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{"DATA\\Prefs.DAT=user prefs", "QuarnelBeta.exe=running client",
                                                 "inst_ver.dat=" + Digest(entries), "lib\\x.dll=x"}));
}

int StopAtSecond(void *, const char *, const char *name, const uint8_t *, uint32_t) {
  return strcmp(name, "second") == 0 ? kResultAddressNotOpened : 0;
}

TEST_F(TxnExtractOnDisk, HookResultStopsTheRunAndEverythingGoesBack) {
  Put(At("first"), "old first");
  hook.check = StopAtSecond;
  EXPECT_EQ(Extract(dir, Body(FullArchive(Entries({{"first", "new"}, {"new/x", "x"}, {"second", "2"}})))),
            kResultAddressNotOpened);
  EXPECT_EQ(Tree(dir), std::vector<std::string>{"first=old first"});
  EXPECT_FALSE(Exists(At("new")));
}

TEST_F(TxnExtractOnDisk, EntriesDifferingInCaseOrSeparatorsReplaceTheirFilesUnderData) {
  Put(At("inst_ver.dat"), std::string(20, 'v'));  // an earlier install: its stale file is swept
  Put(At("data\\Sub\\File.TXT"), "old");
  Put(At("data\\sub\\other.txt"), "stale");
  std::string entries = Entries({{"Data/sub\\file.txt", "new"}});
  ASSERT_EQ(Extract(dir, Body(FullArchive(entries))), 0);
  // The file takes the archive's spelling of its own name; the directory
  // keeps its own.
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{"data\\Sub\\file.txt=new", "inst_ver.dat=" + Digest(entries)}));
}

// A read-only installed file, replaced or swept as stale: its old copy moved
// aside is deleted at the commit, not left behind as a "~TMP" file.
TEST_F(TxnExtractOnDisk, ReadOnlyOldFilesLeaveNoTemporaryFileBehind) {
  Put(At("QuarnelBeta.exe"), "old");
  Put(At("data\\stale.dat"), "stale");
  for (const char *name : {"QuarnelBeta.exe", "data\\stale.dat"})
    ASSERT_TRUE(SetFileAttributesA(At(name).c_str(), FILE_ATTRIBUTE_READONLY));
  std::string entries = Entries({{"QuarnelBeta.exe", "new"}});
  ASSERT_EQ(Extract(dir, Body(FullArchive(entries))), 0);
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{"QuarnelBeta.exe=new", "inst_ver.dat=" + Digest(entries)}));
}

TEST_F(TxnExtractOnDisk, ArchiveWithoutEntriesMakesTheTargetEmptiesDataAndRecordsTheDigest) {
  std::string target = At("deep\\er\\app");
  ASSERT_EQ(Extract(target, Body(FullArchive(""))), 0);
  EXPECT_EQ(Tree(target), std::vector<std::string>{"inst_ver.dat=" + Digest("")});

  Put(target + "\\data\\a", "a");
  Put(target + "\\data\\sub\\b", "b");
  Put(target + "\\outside-data.txt", "kept");
  ASSERT_EQ(Extract(target, Body(FullArchive(""))), 0);
  EXPECT_EQ(Tree(target), (std::vector<std::string>{"inst_ver.dat=" + Digest(""), "outside-data.txt=kept"}));
}

}  // namespace
