/*
 * Runs RunOptionPass over argument vectors and checks what it records. It sets flags and the index
 * of the first update option in an OptionPass, stores value options in an InstallerOptions record
 * as borrowed pointers, and builds two quoted strings for forwarding, a head and a tail.
 * ValidateOptions is always given a record that a real pass produced, so its cases depend on the
 * parsing rules checked earlier. ChooseInstallerName is checked on its own. The Parsed helper
 * gives each case fresh zeroed structures and frees both forwarded strings afterwards.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "control/options.h"
#include "ui/message_tables.h"
#include "ui/messages.h"

namespace {

// One option pass over args with a fresh record; frees the forwarded strings.
struct Parsed {
  // Value-initialized so each case starts with every flag false and every value pointer null;
  // later expectations compare against nullptr and false.
  InstallerOptions options = {};
  // Receives the flags, updateAt and the two forwarded strings, which the destructor releases with
  // free.
  OptionPass pass = {};

  // An empty vector passes a count of 0, which the first ForwardedStrings case relies on to get no
  // forwarded strings at all.
  explicit Parsed(const std::vector<const char *> &args) {
    RunOptionPass(args.data(), static_cast<int>(args.size()), &options, &pass);
  }
  // Either string is null when nothing went to that side; free on a null pointer does nothing, so
  // no check is needed.
  ~Parsed() {
    free(pass.forwardArgsHead);
    free(pass.forwardArgsTail);
  }
  std::string Head() const { return pass.forwardArgsHead ? pass.forwardArgsHead : "<none>"; }
  std::string Tail() const { return pass.forwardArgsTail ? pass.forwardArgsTail : "<none>"; }
};

// Applies the same null mapping to option values and paths, used both in comparisons and in
// failure messages.
std::string Text(const char *s) { return s ? s : "<none>"; }

}  // namespace

// Each forwarded argument is written as a space followed by the argument in quotes, with no
// escaping. In {"/mu","x","/portable","foo"}, /mu, its value and /portable go to the head, and the
// unknown foo goes to the tail. /installer_name with its value also lands in the tail. /uid, /url
// and /oem_referrer with values are not forwarded at all. Any of these options given without a
// value is forwarded to the tail like an unknown argument.
TEST(OptionPass, ForwardedStrings) {
  struct Case {
    std::vector<const char *> args;
    const char *head;
    const char *tail;
  } cases[] = {
      {{}, "<none>", "<none>"},
      {{"silent"}, "<none>", " \"silent\""},
      {{"/silently"}, "<none>", " \"/silently\""},
      {{"/mu"}, "<none>", " \"/mu\""},  // value missing: forwarded as unknown
      {{"/mu", "x", "/portable", "foo"}, " \"/mu\" \"x\" \"/portable\"", " \"foo\""},
      {{"-MU", "y"}, " \"-MU\" \"y\"", "<none>"},  // as typed
      {{"/installer_name", "Setup_de.exe"}, "<none>", " \"/installer_name\" \"Setup_de.exe\""},
      {{"/installer_name"}, "<none>", " \"/installer_name\""},
      {{"/uid"}, "<none>", " \"/uid\""},
      {{"/url"}, "<none>", " \"/url\""},
      {{"/oem_referrer"}, "<none>", " \"/oem_referrer\""},
      {{"/mu", ""}, " \"/mu\" \"\"", "<none>"},
      {{"/portable", "a", "--PORTABLE", "b"}, " \"/portable\" \"--PORTABLE\"", " \"a\" \"b\""},
      {{"/mu", "a", "/mu", "b"}, " \"/mu\" \"a\" \"/mu\" \"b\"", "<none>"},
      // No escaping: a quote inside an argument is forwarded unchanged.
      {{"a\"b", "c d"}, "<none>", " \"a\"b\" \"c d\""},
      // Options that are only set are not forwarded.
      {{"/silent", "/webinstall", "/update_ontop", "/noautostart"}, "<none>", "<none>"},
      {{"/uid", "u", "/url", "h", "/oem_referrer", "o"}, "<none>", "<none>"},
      // Nothing after update is parsed or forwarded.
      {{"x", "/update", "C:\\QuarnelBeta.exe", "3", "/silent", "y"}, "<none>", " \"x\""},
  };
  for (const Case &c : cases) {
    // Each case builds its own Parsed, so the strings from one case are freed before the next case
    // runs.
    Parsed p(c.args);
    // The first argument labels a failing case; an empty vector cannot be indexed, so it gets a
    // fixed label.
    std::string where = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(p.Head(), c.head) << where;
    EXPECT_EQ(p.Tail(), c.tail) << where;
  }
}

// Flags accept a leading /, -, -- or /- prefix and match in any case, but only as a whole word:
// bare silent and /silently set nothing. updateAt is the index of the first update option, or -1.
// So {"/update_ontop","-UPDATE","/webinstall"} gives 1, and the /webinstall after it is never
// read.
TEST(OptionPass, FlagsAndWhereThePassStopped) {
  struct Case {
    std::vector<const char *> args;
    bool silent, webinstall, updateOntop;
    // Expected index of the update option in the argument vector, or -1 when there is none.
    int updateAt;
  } cases[] = {
      {{}, false, false, false, -1},
      {{"/SILENT"}, true, false, false, -1},
      {{"-silent"}, true, false, false, -1},
      {{"--silent"}, true, false, false, -1},
      {{"/-silent"}, true, false, false, -1},
      {{"silent"}, false, false, false, -1},
      {{"/silently"}, false, false, false, -1},
      {{"/webinstall"}, false, true, false, -1},
      {{"/update_ontop"}, false, false, true, -1},
      {{"/silent", "/update"}, true, false, false, 1},
      {{"/update", "C:\\x\\QuarnelBeta.exe", "3", "/silent"}, false, false, false, 0},
      {{"/update_ontop", "-UPDATE", "/webinstall"}, false, false, true, 1},
      // A value is taken as it is, even when it looks like an option.
      {{"/uid", "/silent"}, false, false, false, -1},
      {{"/mu", "/update"}, false, false, false, -1},
      {{"/oem_referrer", "/webinstall"}, false, false, false, -1},
  };
  for (const Case &c : cases) {
    Parsed p(c.args);
    std::string where = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(p.pass.silent, c.silent) << where;
    EXPECT_EQ(p.pass.webinstall, c.webinstall) << where;
    EXPECT_EQ(p.pass.updateOntop, c.updateOntop) << where;
    EXPECT_EQ(p.pass.updateAt, c.updateAt) << where;
  }
}

TEST(OptionPass, Values) {
  // Here /silent is the value of /uid, so it is stored as the uid and sets no flag.
  std::vector<const char *> args = {"/uid", "/silent", "/url", "http://127.0.0.1/a", "/mu", "team", "/portable",
                                    "/installer_name", "Setup_fr.exe", "/oem_referrer", "acme", "/noautostart"};
  Parsed p(args);
  // Every value is the argument itself, borrowed alike.
  EXPECT_EQ(p.options.uidGiven, args[1]);
  EXPECT_EQ(p.options.urlOverride, args[3]);
  EXPECT_EQ(p.options.multiUserSuffix, args[5]);
  EXPECT_EQ(p.options.installerName, args[8]);
  EXPECT_EQ(p.options.oemReferrer, args[10]);
  EXPECT_TRUE(p.options.portable);
  EXPECT_TRUE(p.options.noAutostart);
  // No /program_files was given; /portable and /noautostart do not set it.
  EXPECT_FALSE(p.options.programFiles);

  // Given twice: the last value counts.
  Parsed twice({"/uid", "first", "/url", "a", "/oem_referrer", "x", "-UID", "second", "/url", "b",
                "/oem_referrer", "y", "/installer_name", "n1", "/installer_name", "n2"});
  // -UID replaces the earlier /uid value even though its prefix and case differ.
  EXPECT_EQ(Text(twice.options.uidGiven), "second");
  EXPECT_EQ(Text(twice.options.urlOverride), "b");
  EXPECT_EQ(Text(twice.options.oemReferrer), "y");
  EXPECT_EQ(Text(twice.options.installerName), "n2");

  // Value options standing last set nothing.
  Parsed last({"/portable", "/uid"});
  // /uid in last position has nothing to take, so the pointer stays null instead of the pass
  // reading past the vector.
  EXPECT_EQ(last.options.uidGiven, nullptr);
  Parsed lastMu({"/mu"});
  EXPECT_EQ(lastMu.options.multiUserSuffix, nullptr);
  Parsed lastReferrer({"/oem_referrer"});
  EXPECT_EQ(lastReferrer.options.oemReferrer, nullptr);
}

// Every prefix of the array is tried, from 0 to 5 arguments. Each odd count ends on a value option
// with nothing after it, so the pass must check the count before taking a value. updateAt stays -1
// because no update option ever appears.
TEST(OptionPass, NeverReadsPastTheArguments) {
  // Only the first count entries exist; the pass must stop at them.
  const char *args[] = {"/uid", "/mu", "/url", "/installer_name", "/oem_referrer"};
  for (int count = 0; count <= 5; count++) {
    std::vector<const char *> some(args, args + count);
    Parsed p(some);
    EXPECT_EQ(p.pass.updateAt, -1);
  }
  InstallerOptions options = {};
  // pass is left uninitialized here, so the expectations below hold only if RunOptionPass writes
  // these fields itself, even when it is given a null vector and a negative count.
  OptionPass pass;
  RunOptionPass(nullptr, -1, &options, &pass);
  EXPECT_EQ(pass.forwardArgsTail, nullptr);
  EXPECT_EQ(pass.updateAt, -1);
}

// Recording /program_files does not end the pass. /oem_referrer, /noautostart and the unknown foo
// after it are still handled. The near-miss spellings /program_file and bare program_files leave
// programFiles false.
TEST(OptionPass, ProgramFilesIsOnlyRecordedAndThePassGoesOn) {
  // Whether it hands over is the run's decision (run_installer_test.cpp);
  // the pass reads every argument after it.
  Parsed p({"/silent", "/program_files", "/oem_referrer", "acme", "/noautostart", "foo"});
  EXPECT_TRUE(p.pass.silent);
  EXPECT_TRUE(p.options.programFiles);
  EXPECT_EQ(Text(p.options.oemReferrer), "acme");
  EXPECT_TRUE(p.options.noAutostart);
  EXPECT_EQ(p.Tail(), " \"foo\"");
  Parsed none({"/silent", "/portable", "/program_file", "program_files"});
  EXPECT_FALSE(none.options.programFiles);
  // The elevated copy sees its own program path as first argument and
  // forwards it.
  Parsed copy({"C:\\Users\\me\\QuarnelBetaSetup.exe", "/program_files"});
  EXPECT_TRUE(copy.options.programFiles);
  // The program path is not an option, so it is forwarded to the tail in quotes with its
  // backslashes unchanged.
  EXPECT_EQ(copy.Tail(), " \"C:\\Users\\me\\QuarnelBetaSetup.exe\"");
}

// Each case parses its arguments first. ValidateOptions then returns 0, or 28 together with the
// message slot to show. /noautostart needs /program_files and a set /oem_referrer. An
// /oem_referrer that has a value needs /program_files. A /mu value containing \, / or : is refused
// under its own slot, and that slot wins when both rules fail.
TEST(ValidateOptions, OemReferrerNeedsProgramFilesNoAutostartNeedsReferrerAndMuIsOneFolder) {
  // Marks a case where no message slot is expected.
  const int kValid = -1;
  struct Case {
    std::vector<const char *> args;
    int result;
    int slot;  // of the box that says why
  } cases[] = {
      {{}, 0, kValid},
      {{"/noautostart"}, 28, kMsgInvalidArguments},
      {{"/silent", "/noautostart"}, 28, kMsgInvalidArguments},
      {{"/oem_referrer", "acme"}, 28, kMsgInvalidArguments},
      {{"/oem_referrer", "acme", "/noautostart"}, 28, kMsgInvalidArguments},
      {{"/program_files", "/noautostart"}, 28, kMsgInvalidArguments},
      {{"/program_files", "/oem_referrer", "acme"}, 0, kValid},
      {{"/program_files", "/oem_referrer", "acme", "/noautostart"}, 0, kValid},
      {{"/noautostart", "/oem_referrer", "acme", "/program_files"}, 0, kValid},
      {{"/program_files"}, 0, kValid},
      {{"/oem_referrer"}, 0, kValid},  // no value: forwarded, not set
      {{"/program_files", "/oem_referrer"}, 0, kValid},
      {{"/noautostart", "/oem_referrer"}, 28, kMsgInvalidArguments},
      // Options after update are not parsed, so they cannot be invalid.
      {{"/update", "/noautostart"}, 0, kValid},
      {{"/update", "/mu", "a\\b"}, 0, kValid},
      // The multi-user suffix is one plain folder name, and its box names /mu.
      {{"/mu", "alice"}, 0, kValid},
      {{"/mu", "a b.c"}, 0, kValid},
      {{"/mu", "x\\..\\..\\victim"}, 28, kMsgInvalidMultiUserSuffix},
      {{"/mu", "x/../../victim"}, 28, kMsgInvalidMultiUserSuffix},
      {{"/mu", "a\\b"}, 28, kMsgInvalidMultiUserSuffix},
      {{"/mu", "c:"}, 28, kMsgInvalidMultiUserSuffix},
      {{"/silent", "-MU", "x:y"}, 28, kMsgInvalidMultiUserSuffix},
      {{"/mu", "c:", "/noautostart"}, 28, kMsgInvalidMultiUserSuffix},  // the suffix is checked first
      {{"/mu", "ok", "/noautostart"}, 28, kMsgInvalidArguments},
  };
  for (const Case &c : cases) {
    Parsed p(c.args);
    std::string where;
    // The whole argument list labels a failure, since many cases share a first argument.
    for (const char *a : c.args) where += std::string(a) + " ";
    // Starting at kValid means a valid case passes only if the slot still reads -1 afterwards.
    int slot = kValid;
    EXPECT_EQ(ValidateOptions(p.options, &slot), c.result) << where;
    EXPECT_EQ(slot, c.slot) << where;
  }
  // The boxes shown for 28 read these slots, English before any selection.
  EXPECT_STREQ(kEnglishMessages[kMsgInvalidArguments],
               "Invalid arguments. /noautostart and /oem_referrer require /program_files.\n"
               "/noautostart also requires /oem_referrer.");
  EXPECT_STREQ(kEnglishMessages[kMsgInvalidMultiUserSuffix],
               "Invalid arguments. /mu requires a plain folder name (no \\, / or :).");
}

// A non-null given name is returned even when it is empty. Otherwise the result is the text after
// the last backslash of the path. A path with no backslash is returned whole, because forward
// slashes do not count. A path ending in a backslash, or a null path, gives an empty name.
TEST(ChooseInstallerName, GivenNameElseFileNameOfTheImage) {
  struct Case {
    const char *given;
    const char *path;
    const char *name;
  } cases[] = {
      {"Setup_de.exe", "C:\\dl\\QuarnelBetaSetup.exe", "Setup_de.exe"},
      {"", "C:\\dl\\QuarnelBetaSetup.exe", ""},
      {nullptr, "C:\\dl\\QuarnelBetaSetup_fr.exe", "QuarnelBetaSetup_fr.exe"},
      {nullptr, "C:\\a\\b\\c d\\Setup.exe", "Setup.exe"},
      {nullptr, "Setup.exe", "Setup.exe"},
      {nullptr, "C:/dl/Setup_ja.exe", "C:/dl/Setup_ja.exe"},  // only a backslash separates
      {nullptr, "C:\\dl\\", ""},
      {nullptr, nullptr, ""},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(ChooseInstallerName(c.given, c.path), c.name) << Text(c.path);
}
