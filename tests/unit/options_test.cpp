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

// A fake system for the program_files hand-over: what it answers and what it
// was asked, in order.
struct FakeSystem {
  bool vista = false;
  long notElevated = 0;
  bool shellAnswer = true;
  std::string calls;
};
FakeSystem fake;

bool FakeIsVista() {
  fake.calls += "vista ";
  return fake.vista;
}
long FakeIsNotElevated() {
  fake.calls += "token ";
  return fake.notElevated;
}
bool FakeStartCopy() {
  fake.calls += "runas ";
  return fake.shellAnswer;
}
const ElevationHandOver kFakeElevation = {
    .isVistaOrLaterNt = FakeIsVista,
    .isNotElevated = FakeIsNotElevated,
    .startElevatedCopy = FakeStartCopy,
};

const long kEFail = static_cast<int32_t>(0x80004005u);

// One option pass over args with a fresh record; frees what the pass copied.
struct Parsed {
  InstallerOptions options = {};
  OptionPass pass = {};

  explicit Parsed(const std::vector<const char *> &args) {
    fake.calls.clear();
    RunOptionPass(args.data(), static_cast<int>(args.size()), kFakeElevation, &options, &pass);
  }
  ~Parsed() {
    free(options.uidGiven);
    free(options.urlOverride);
    free(options.oemReferrer);
    free(pass.forwardArgsHead);
    free(pass.forwardArgsTail);
  }
  std::string Head() const { return pass.forwardArgsHead ? pass.forwardArgsHead : "<none>"; }
  std::string Tail() const { return pass.forwardArgsTail ? pass.forwardArgsTail : "<none>"; }
};

std::string Text(const char *s) { return s ? s : "<none>"; }

}  // namespace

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
    Parsed p(c.args);
    std::string where = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(p.Head(), c.head) << where;
    EXPECT_EQ(p.Tail(), c.tail) << where;
  }
}

TEST(OptionPass, FlagsAndWhereThePassStopped) {
  struct Case {
    std::vector<const char *> args;
    bool silent, webinstall, updateOntop;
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
    EXPECT_FALSE(p.pass.handedOver) << where;
  }
}

TEST(OptionPass, Values) {
  Parsed p({"/uid", "/silent", "/url", "http://127.0.0.1/a", "/mu", "team", "/portable",
            "/installer_name", "Setup_fr.exe", "/oem_referrer", "acme", "/noautostart"});
  EXPECT_EQ(Text(p.options.uidGiven), "/silent");
  EXPECT_STREQ(p.options.uidText, "/silent");
  EXPECT_EQ(Text(p.options.urlOverride), "http://127.0.0.1/a");
  EXPECT_EQ(Text(p.options.multiUserSuffix), "team");
  EXPECT_TRUE(p.options.portable);
  EXPECT_EQ(Text(p.options.installerName), "Setup_fr.exe");
  EXPECT_EQ(Text(p.options.oemReferrer), "acme");
  EXPECT_TRUE(p.options.noAutostart);
  EXPECT_FALSE(p.options.programFiles);
  EXPECT_FALSE(p.options.updateMode);

  // Given twice: the last value counts.
  Parsed twice({"/uid", "first", "/url", "a", "/oem_referrer", "x", "-UID", "second", "/url", "b",
                "/oem_referrer", "y", "/installer_name", "n1", "/installer_name", "n2"});
  EXPECT_EQ(Text(twice.options.uidGiven), "second");
  EXPECT_STREQ(twice.options.uidText, "second");
  EXPECT_EQ(Text(twice.options.urlOverride), "b");
  EXPECT_EQ(Text(twice.options.oemReferrer), "y");
  EXPECT_EQ(Text(twice.options.installerName), "n2");

  // Value options standing last set nothing.
  Parsed last({"/portable", "/uid"});
  EXPECT_EQ(last.options.uidGiven, nullptr);
  EXPECT_STREQ(last.options.uidText, "");
  Parsed lastMu({"/mu"});
  EXPECT_EQ(lastMu.options.multiUserSuffix, nullptr);
  Parsed lastReferrer({"/oem_referrer"});
  EXPECT_EQ(lastReferrer.options.oemReferrer, nullptr);
}

TEST(OptionPass, UidTextIsCutTo63Bytes) {
  for (size_t len : {0u, 1u, 62u, 63u, 64u, 65u, 200u}) {
    std::string uid(len, 'u');
    if (len > 0) uid[len - 1] = 'z';
    Parsed p({"/uid", uid.c_str()});
    EXPECT_EQ(Text(p.options.uidGiven), uid) << len;  // the given uid stays whole
    EXPECT_EQ(std::string(p.options.uidText), uid.substr(0, 63)) << len;
  }
}

TEST(OptionPass, NeverReadsPastTheArguments) {
  // Only the first count entries exist; the pass must stop at them.
  const char *args[] = {"/uid", "/mu", "/url", "/installer_name", "/oem_referrer"};
  for (int count = 0; count <= 5; count++) {
    std::vector<const char *> some(args, args + count);
    Parsed p(some);
    EXPECT_EQ(p.pass.updateAt, -1);
  }
  InstallerOptions options = {};
  OptionPass pass;
  RunOptionPass(nullptr, -1, kFakeElevation, &options, &pass);
  EXPECT_EQ(pass.forwardArgsTail, nullptr);
  EXPECT_EQ(pass.updateAt, -1);
}

TEST(OptionPass, ProgramFilesHandsOverOnlyWhenLimitedOnVista) {
  struct Case {
    bool vista;
    long notElevated;
    bool shellAnswer;
    const char *calls;
    bool handedOver;
  } cases[] = {
      {true, 1, true, "vista token runas ", true},
      {true, 1, false, "vista token runas ", true},  // refused or failed: still handed over
      {true, 0, true, "vista token ", false},         // already elevated
      {true, kEFail, true, "vista token ", false},    // token query failed
      {true, 2, true, "vista token ", false},         // only 1 means limited
      {false, 1, true, "vista ", false},              // XP: no elevation, no token query
  };
  for (const Case &c : cases) {
    fake.vista = c.vista;
    fake.notElevated = c.notElevated;
    fake.shellAnswer = c.shellAnswer;
    Parsed p({"/silent", "/program_files", "/oem_referrer", "acme", "/noautostart", "foo"});
    std::string where = std::string(c.calls) + std::to_string(c.notElevated);
    EXPECT_EQ(fake.calls, c.calls) << where;
    EXPECT_EQ(p.pass.handedOver, c.handedOver) << where;
    EXPECT_TRUE(p.pass.silent) << where;  // arguments before it were parsed
    if (c.handedOver) {
      // The pass ended at once: nothing after program_files was looked at.
      EXPECT_FALSE(p.options.programFiles) << where;
      EXPECT_EQ(p.options.oemReferrer, nullptr) << where;
      EXPECT_FALSE(p.options.noAutostart) << where;
      EXPECT_EQ(p.Tail(), "<none>") << where;
    } else {
      EXPECT_TRUE(p.options.programFiles) << where;
      EXPECT_EQ(Text(p.options.oemReferrer), "acme") << where;
      EXPECT_TRUE(p.options.noAutostart) << where;
      EXPECT_EQ(p.Tail(), " \"foo\"") << where;
      EXPECT_EQ(ValidateOptions(p.options), 0) << where;
    }
  }
  // Without program_files the system is never asked.
  fake.vista = true;
  fake.notElevated = 1;
  Parsed none({"/silent", "/portable", "/program_file", "program_files"});
  EXPECT_EQ(fake.calls, "");
  // The elevated copy sees its own program path as first argument and
  // forwards it.
  fake.vista = false;
  Parsed copy({"C:\\Users\\me\\QuarnelBetaSetup.exe", "/program_files"});
  EXPECT_TRUE(copy.options.programFiles);
  EXPECT_EQ(copy.Tail(), " \"C:\\Users\\me\\QuarnelBetaSetup.exe\"");
}

TEST(ValidateOptions, OemReferrerNeedsProgramFilesAndNoAutostartNeedsReferrer) {
  fake.vista = false;  // program_files never hands over here
  struct Case {
    std::vector<const char *> args;
    int result;
  } cases[] = {
      {{}, 0},
      {{"/noautostart"}, 28},
      {{"/silent", "/noautostart"}, 28},
      {{"/oem_referrer", "acme"}, 28},
      {{"/oem_referrer", "acme", "/noautostart"}, 28},
      {{"/program_files", "/noautostart"}, 28},
      {{"/program_files", "/oem_referrer", "acme"}, 0},
      {{"/program_files", "/oem_referrer", "acme", "/noautostart"}, 0},
      {{"/noautostart", "/oem_referrer", "acme", "/program_files"}, 0},
      {{"/program_files"}, 0},
      {{"/oem_referrer"}, 0},  // no value: forwarded, not set
      {{"/program_files", "/oem_referrer"}, 0},
      {{"/noautostart", "/oem_referrer"}, 28},
      // Options after update are not parsed, so they cannot be invalid.
      {{"/update", "/noautostart"}, 0},
      // The multi-user suffix is one plain folder name.
      {{"/mu", "alice"}, 0},
      {{"/mu", "a b.c"}, 0},
      {{"/mu", "x\\..\\..\\victim"}, 28},
      {{"/mu", "x/../../victim"}, 28},
      {{"/mu", "a\\b"}, 28},
      {{"/mu", "c:"}, 28},
  };
  for (const Case &c : cases) {
    Parsed p(c.args);
    std::string where = c.args.empty() ? "(no arguments)" : c.args[0];
    EXPECT_EQ(ValidateOptions(p.options), c.result) << where;
  }
  // A hand-over happens before validation: the elevated copy validates.
  fake.vista = true;
  fake.notElevated = 1;
  Parsed handed({"/oem_referrer", "acme", "/program_files"});
  EXPECT_TRUE(handed.pass.handedOver);
  fake.vista = false;
  // The box shown for 28 reads the invalid-arguments slot, English before
  // any selection.
  EXPECT_STREQ(kEnglishMessages[kMsgInvalidArguments],
               "Invalid arguments. /noautostart and /oem_referrer require /program_files.\n"
               "/noautostart also requires /oem_referrer.");
}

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
