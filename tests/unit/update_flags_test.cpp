// The pure pieces of the update run: reading the flags argument, the elevated
// copy's parameters and the mapping of its exit code, the exclusive-open
// retry schedule and the directory write test.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "control/update_mode.h"
#include "control/update_mode_run.h"
#include "txn_fake_system.h"

namespace {

// The cases show how the flags text is read: leading whitespace and one sign are accepted, digits
// are read up to the first other character, and the value wraps at 32 bits. For example,
// "4294967304" is 2^32 + 8 and gives 8, "-1" gives 0xFFFFFFFF, and "0x10" stops at the x and gives
// 0.
TEST(UpdateFlags, ReadLikeADecimalNumberUpToTheFirstOtherCharacter) {
  struct Case {
    const char *text;
    uint32_t flags;
  } cases[] = {
      {"0", 0},
      {"3", 3},
      {"abc", 0},
      {"3x", 3},
      {"-1", 0xFFFFFFFFu},
      {"-2", 0xFFFFFFFEu},
      {"+8", 8},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"x3", 0},
      {"  \t\n\v\f\r16", 16},
      {" -1", 0xFFFFFFFFu},
      {"- 1", 0},
      {"1 6", 1},
      {"0x10", 0},
      {"007", 7},
      {"12.5", 12},
      {"2147483648", 0x80000000u},
      {"4294967295", 0xFFFFFFFFu},
      {"4294967296", 0},  // wraps at 32 bits
      {"4294967304", 8},
  };
  for (const Case &c : cases) EXPECT_EQ(ParseUpdateFlags(c.text), c.flags) << '"' << c.text << '"';
}

// "-1" reads as all 32 bits set, so every flag the run checks is on whatever bit each one
// occupies.
TEST(UpdateFlags, MinusOneSetsEveryBitTheRunReads) {
  uint32_t flags = ParseUpdateFlags("-1");
  for (uint32_t bit : {kUpdateReportError, kUpdateOneAttempt, kUpdateSkipOldLocation, kUpdateElevatedCopy,
                       kUpdateNeverRelocate})
    EXPECT_TRUE(flags & bit) << bit;
}

// Exit codes 1000 through 1100 map to the code minus 1000, so 1013 gives 13 and 1100 gives 100.
// Every other code gives 15, including 0, 999, 1101, and 0x80000000 + 1000.
TEST(ElevatedCopy, ExitCodesFrom1000To1100MapBackAndOthersGive15) {
  struct Case {
    uint32_t exitCode;
    int result;
  } cases[] = {
      {1000, 0},  {1013, 13}, {1014, 14}, {1100, 100}, {1101, 15},       {999, 15},
      {0, 15},    {5, 15},    {13, 15},   {28, 15},    {0xFFFFFFFFu, 15}, {0x80000000u + 1000, 15},
      {1016, 16},
  };
  for (const Case &c : cases) EXPECT_EQ(MapElevatedExitCode(c.exitCode), c.result) << c.exitCode;
}

// Each case joins the head, " /UPDATE ", the quoted target, a space, the flags as a signed
// decimal, and the tail. A null head or tail adds nothing. For example, 0x80000008 is written as
// -2147483640.
TEST(ElevatedCopy, ParametersAreHeadUpdateQuotedTargetFlagsTail) {
  struct Case {
    const char *head;
    const char *target;
    uint32_t flags;
    const char *tail;
    const char *parameters;
  } cases[] = {
      {nullptr, "C:\\Program Files\\QuarnelBeta\\QuarnelBeta.exe", 8, nullptr,
       " /UPDATE \"C:\\Program Files\\QuarnelBeta\\QuarnelBeta.exe\" 8"},
      {" \"/mu\" \"work\"", "C:\\Q\\QuarnelBeta.exe", 9, " \"/installer_name\" \"a.exe\" \"/x\"",
       " \"/mu\" \"work\" /UPDATE \"C:\\Q\\QuarnelBeta.exe\" 9 \"/installer_name\" \"a.exe\" \"/x\""},
      // Flags are written as a signed number, so every bit survives the trip.
      {" \"-portable\"", "D:\\q.exe", 0xFFFFFFFFu, nullptr, " \"-portable\" /UPDATE \"D:\\q.exe\" -1"},
      {nullptr, "C:\\Q\\QuarnelBeta.exe", 0x80000008u, nullptr, " /UPDATE \"C:\\Q\\QuarnelBeta.exe\" -2147483640"},
  };
  for (const Case &c : cases) {
    char *parameters = ElevatedCopyParameters(c.head, c.target, c.flags, c.tail);
    ASSERT_NE(parameters, nullptr);
    EXPECT_STREQ(parameters, c.parameters);
    // The copy reads the flags back from the word after the quoted target.
    const char *flags = strstr(parameters, c.target) + strlen(c.target) + 2;
    // The + 2 skips the closing quote and the space after the target, so the parse starts at the
    // flags word. Getting c.flags back shows that writing them signed loses no bit.
    EXPECT_EQ(ParseUpdateFlags(flags), c.flags) << parameters;
    free(parameters);
  }
}

// ---- The exclusive open ----------------------------------------------------

std::deque<uint32_t> g_opens;  // answers of the single opens, then 0
// Holds every path ScriptedOpen was given, so its size is the number of tries.
std::vector<std::string> g_openedPaths;

// Answers each open with the next queued error. Once the queue is empty it answers 0, which is a
// successful open.
uint32_t ScriptedOpen(const char *path) {
  g_openedPaths.push_back(path);
  if (g_opens.empty()) return 0;
  uint32_t error = g_opens.front();
  g_opens.pop_front();
  return error;
}

// The fake file operations record the probe's pauses. The open itself is the scripted function,
// which takes only a path and so reads its answers from the globals. SetUp resets those globals
// for each test.
class ExclusiveProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    g_opens.clear();
    g_openedPaths.clear();
    system_.files = fs_.Ops();
    system_.openExclusive = ScriptedOpen;
  }
  // The sum of all recorded pauses in ms.
  uint32_t TotalSleep() const {
    uint32_t total = 0;
    for (uint32_t ms : fs_.sleeps) total += ms;
    return total;
  }
  FakeSystem fs_;
  UpdateSystem system_ = {};
};

// Thirty queued violations outlast every try, so the probe stops after 1 + kProbeRetries opens. It
// pauses nine times for 100 ms and eleven times for 1000 ms: 900 + 11000 = 11900.
TEST_F(ExclusiveProbe, SharingViolationIsTriedTwentyMoreTimesOverAboutTwelveSeconds) {
  g_opens.assign(30, kSharingViolation);
  EXPECT_EQ(OpenExclusiveProbe(&system_, "C:\\Q\\QuarnelBeta.exe"), kSharingViolation);
  EXPECT_EQ(g_openedPaths.size(), 1u + kProbeRetries);
  std::vector<uint32_t> expected(9, 100);
  expected.insert(expected.end(), 11, 1000);
  EXPECT_EQ(fs_.sleeps, expected);
  EXPECT_EQ(TotalSleep(), 11900u);
}

// Each case lists the scripted answers, the result, the number of opens, and the total pause. For
// example, two violations followed by success take 3 opens and two 100 ms pauses, 200 in all.
TEST_F(ExclusiveProbe, StopsAtTheFirstOtherAnswer) {
  struct Case {
    std::deque<uint32_t> opens;
    uint32_t result;
    size_t tries;
    uint32_t slept;
  } cases[] = {
      {{}, 0, 1, 0},
      {{kAccessDenied}, kAccessDenied, 1, 0},
      {{2}, 2, 1, 0},
      {{kSharingViolation, kSharingViolation}, 0, 3, 200},
      {{kSharingViolation, kAccessDenied}, kAccessDenied, 2, 100},
      {std::deque<uint32_t>(20, kSharingViolation), 0, 21, 900 + 11000},
  };
  for (const Case &c : cases) {
    // SetUp runs again so each case starts with empty globals. The sleeps are cleared by hand
    // because fs_ is shared by all cases.
    SetUp();
    fs_.sleeps.clear();
    g_opens = c.opens;
    EXPECT_EQ(OpenExclusiveProbe(&system_, "C:\\Q\\QuarnelBeta.exe"), c.result);
    EXPECT_EQ(g_openedPaths.size(), c.tries);
    EXPECT_EQ(TotalSleep(), c.slept);
  }
}

// A path that cannot be converted gives a nonzero error distinct from the sharing violation and
// access denied answers. This holds both for invalid UTF-8 (1113) and for a path longer than 260
// units (122).
TEST(ExclusiveProbeSetup, PathThatDoesNotConvertGivesTheSystemsConversionError) {
  struct Case {
    std::string path;
    uint32_t error;
  } cases[] = {
      {"C:\\Q\\\xff.exe", 1113},                  // not UTF-8
      {"C:\\Q\\\xed\xa0\x80.exe", 1113},        // an encoded surrogate
      {"C:\\" + std::string(300, 'q') + ".exe", 122},  // valid, but longer than 260 units
  };
  for (const Case &c : cases) {
    uint32_t error = PathConversionError(c.path.c_str());
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_NE(error, 0u);
    EXPECT_NE(error, kSharingViolation);
    EXPECT_NE(error, kAccessDenied);
  }
}

// ---- The write test --------------------------------------------------------

TEST(DirectoryWriteTest, CreatesAndDeletesTheTestFile) {
  FakeSystem fs;
  fs.AddDirectory("C:\\Q");
  fs.AddFile("C:\\Q\\QuarnelBeta.exe", "old");
  EXPECT_TRUE(CanWriteDirectory(fs.Ops(), "C:\\Q"));
  // Both forms of the directory succeed, and the tree afterwards shows the test file is gone.
  EXPECT_TRUE(CanWriteDirectory(fs.Ops(), "C:\\Q\\"));  // one trailing separator is dropped
  EXPECT_EQ(fs.Tree("C:\\Q"), std::vector<std::string>{"QuarnelBeta.exe=old"});
}

// Each kind of write failure on the test file gives false and leaves the directory empty.
TEST(DirectoryWriteTest, FailsWhereTheFileCannotBeWrittenAndLeavesNothing) {
  struct Case {
    const char *name;
    int writeFailure;
  } cases[] = {{"creation refused", 13}, {"write short", 12}, {"in use", 14}};
  for (const Case &c : cases) {
    FakeSystem fs;
    fs.AddDirectory("C:\\Q");
    fs.failWriteOf = "C:\\Q\\~~QuarnelBeta_WRITE_TEST~~";
    fs.writeFailure = c.writeFailure;
    EXPECT_FALSE(CanWriteDirectory(fs.Ops(), "C:\\Q")) << c.name;
    EXPECT_TRUE(fs.Tree("C:\\Q").empty()) << c.name;
  }
  // A fresh fake has no C:\Q. The missing directory gives false, and the file added next also
  // creates C:\Q for the final check.
  FakeSystem fs;
  EXPECT_FALSE(CanWriteDirectory(fs.Ops(), "C:\\Missing"));
  // A test file left behind by an earlier run is replaced and deleted.
  fs.AddFile("C:\\Q\\~~QuarnelBeta_WRITE_TEST~~", "left");
  EXPECT_TRUE(CanWriteDirectory(fs.Ops(), "C:\\Q"));
  EXPECT_FALSE(fs.Exists("C:\\Q\\~~QuarnelBeta_WRITE_TEST~~"));
}

}  // namespace
