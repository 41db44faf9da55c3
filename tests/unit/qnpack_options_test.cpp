// The release tool's command line.
#include <ctype.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "options.h"

namespace {

// Runs the parser the way main would: "qnpack" is put in front as argv[0], so the first word of
// args reaches ParseCommandLine as the command. args is taken by value, so the caller's list is
// not changed by the insert.
bool Parse(std::vector<const char *> args, CommandLine *o, std::string *error) {
  args.insert(args.begin(), "qnpack");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), o, error);
}

}  // namespace

// One CommandLine is reused for every parse below, so each block checks only the fields of the
// command it just parsed. The defaults are checked in the blocks where their option is absent.
TEST(PackOptions, ReadsEachCommand) {
  CommandLine o;
  std::string error;
  // Options are taken both as "--flag value" and as "--flag=value"; here --dict-mib uses the
  // second form and the others the first.
  ASSERT_TRUE(Parse({"full", "--stub", "s.exe", "--in", "tree", "-o", "out.exe", "--flags", "2", "--dict-mib=64"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.command, kCommandFull);
  EXPECT_EQ(o.full.stub, "s.exe");
  EXPECT_EQ(o.full.in, "tree");
  EXPECT_EQ(o.full.out, "out.exe");
  EXPECT_EQ(o.full.flags, 2u);
  EXPECT_EQ(o.full.dictMib, 64u);
  // Neither -q nor --quiet was given, so the common quiet switch stays off.
  EXPECT_FALSE(o.common.quiet);

  // Shows the "--out=o" long form next to "-o o" and "--quiet" on the delta command; --dict-mib,
  // --jobs and --patch-kind are left out so that their defaults can be checked.
  ASSERT_TRUE(Parse({"delta", "--stub", "s", "--old", "a", "--new", "b", "--out=o", "--quiet"}, &o, &error)) << error;
  EXPECT_EQ(o.delta.old, "a");
  EXPECT_EQ(o.delta.newTree, "b");
  EXPECT_EQ(o.delta.out, "o");
  EXPECT_TRUE(o.common.quiet);
  EXPECT_EQ(o.delta.dictMib, 32u);
  EXPECT_EQ(o.delta.jobs, 0u);  // one thread per core
  EXPECT_EQ(o.delta.patchKind, kDefaultPatchKind);
  // Giving --jobs replaces the default of 0 with the number given.
  ASSERT_TRUE(Parse({"delta", "--stub", "s", "--old", "a", "--new", "b", "-o", "o", "--jobs", "3"}, &o, &error));
  EXPECT_EQ(o.delta.jobs, 3u);
  // Each word for --patch-kind must map to its own enum value; the word is printed with the
  // failure so that the kind that failed can be seen.
  for (PatchKind kind : {kPatchAuto, kPatchPlain}) {
    const char *word = kind == kPatchAuto ? "auto" : "plain";
    ASSERT_TRUE(Parse({"release", "--stub", "s", "--new", "b", "--previous", "p.exe", "--url-base", "http://a/", "-o",
                       "o", "--patch-kind", word},
                      &o, &error))
        << error;
    EXPECT_EQ(o.release.patchKind, kind) << word;
  }

  // --url may be repeated; the addresses are kept in the order given, and the scheme is accepted
  // in upper case too.
  ASSERT_TRUE(Parse({"web", "--stub", "s", "--url", "http://a/1", "--url", "HTTPS://b/2", "-o", "w"}, &o, &error));
  EXPECT_EQ(o.web.urls, (std::vector<std::string>{"http://a/1", "HTTPS://b/2"}));
  // flags is 1 although no --flags option was given, so the web command sets that bit itself.
  EXPECT_EQ(o.web.flags, 1u);  // the web installer bit is always set

  // extract takes the file and the folder as two positional words; --old may come after them.
  ASSERT_TRUE(Parse({"extract", "f.exe", "dir", "--old", "prev"}, &o, &error));
  EXPECT_EQ(o.extract.file, "f.exe");
  EXPECT_EQ(o.extract.dir, "dir");
  EXPECT_EQ(o.extract.old, "prev");

  ASSERT_TRUE(Parse({"inspect", "f.exe"}, &o, &error));
  EXPECT_EQ(o.inspect.file, "f.exe");

  // --help after a command succeeds even though the required options are missing. It records both
  // the help request and the command, whose help text must name --old.
  ASSERT_TRUE(Parse({"delta", "--help"}, &o, &error));
  EXPECT_TRUE(o.help);
  EXPECT_EQ(o.command, kCommandDelta);
  EXPECT_NE(std::string(CommandHelp(o.command)).find("--old"), std::string::npos);
}

// Each argument list below must fail, and it must fail with a message that is not empty. The
// ranges come from the messages test: --flags runs from 0 to 65535, and --dict-mib from 1 to 1024.
TEST(PackOptions, RefusesUsageErrors) {
  const std::vector<std::vector<const char *>> bad = {
      {},
      {"pack"},
      {"full", "--stub", "s", "-o", "o"},                           // no --in
      {"full", "--in", "t", "-o", "o"},                             // no --stub
      {"full", "--stub", "s", "--in", "t"},                         // no -o
      {"full", "--stub", "s", "--in", "t", "-o", "o", "--url", "http://x"},
      {"full", "--stub", "s", "--in", "t", "-o", "o", "--flags", "1"},      // web bit
      {"full", "--stub", "s", "--in", "t", "-o", "o", "--flags", "4"},      // reserved bit
      {"full", "--stub", "s", "--in", "t", "-o", "o", "--flags", "70000"},
      {"full", "--stub", "s", "--in", "t", "-o", "o", "--flags", "two"},
      {"full", "--stub", "s", "--in", "t", "-o", "o", "--dict-mib", "0"},
      {"full", "--stub", "s", "--in", "t", "-o", "o", "--dict-mib", "4096"},
      {"full", "--stub", "s", "--in", "t", "-o", "o", "stray"},
      {"full", "--stub", "s", "--in", "t", "-o"},                   // value missing
      {"delta", "--stub", "s", "--old", "a", "-o", "o"},            // no --new
      {"web", "--stub", "s", "-o", "o"},                            // no --url
      {"web", "--stub", "s", "-o", "o", "--url", "ftp://x/y"},
      {"web", "--stub", "s", "-o", "o", "--url", "http://a b"},
      {"web", "--stub", "s", "-o", "o", "--url", "http://"},
      {"web", "--stub", "s", "-o", "o", "--url", "http://x", "--flags", "8"},
      {"inspect"},
      {"inspect", "a", "b"},
      {"extract", "a"},
      {"extract", "a", "b", "--in", "c"},
  };
  // A fresh CommandLine for each case, so nothing left over from an earlier case can hide a
  // failure.
  for (const auto &args : bad) {
    CommandLine o;
    std::string error;
    std::string shown;
    // Joins the words with spaces so that a failed case prints its command line.
    for (const char *a : args) shown += std::string(a) + " ";
    EXPECT_FALSE(Parse(args, &o, &error)) << shown;
    EXPECT_FALSE(error.empty()) << shown;
  }
}

// The messages are what a release engineer reads; each names the command and
// the fault.
TEST(PackOptions, UsageErrorsSayWhatIsWrong) {
  // message only has to appear somewhere in the error text, not match all of it.
  struct Case {
    std::vector<const char *> args;
    const char *message;  // part of the message
  };
  // The cases cover the command prefix on each message, the ranges of the numeric options, missing
  // and repeated options, stray positional words, the rules for "-" (standard input or output) and
  // conflicting switches.
  const Case cases[] = {
      {{}, "no command given (try --help)"},
      {{"pack"}, "unknown command \"pack\" (try --help)"},
      {{"full", "--stub", "s", "--in", "t", "-o", "o", "--url", "http://x"}, "--url"},
      {{"extract", "a", "b", "-o=x"}, "-o=x"},
      {{"inspect", "f", "--quiet=yes"}, "quiet"},
      {{"full", "--stub"}, "--stub"},
      {{"web", "--url=ftp://x"}, "web: --url: \"ftp://x\": not an http:// or https:// address"},
      {{"release", "--url-base", "x"}, "release: --url-base: \"x\": not an http:// or https:// address"},
      {{"full", "--flags", "0x10000"}, "full: --flags: needs a number from 0 to 65535"},
      {{"delta", "--dict-mib", "0"}, "delta: --dict-mib: needs a number from 1 to 1024"},
      {{"release", "--jobs", "257"}, "release: --jobs: needs a number from 1 to 256"},
      {{"release", "--memory-mib", "0"}, "release: --memory-mib: needs a number from 1 to 1048576"},
      {{"release", "--max-delta-ratio", "-1"}, "release: --max-delta-ratio: needs a number above 0, such as 0.8"},
      {{"full", "--stub", "s", "--in", "t", "-o", "o", "stray"}, "full: The following argument was not expected: stray"},
      {{"full", "--stub", "", "--in", "t", "-o", "o"}, "full: --stub: needs a value"},
      {{"full", "--stub", "s", "--in", "t", "--out="}, "--out"},
      {{"delta", "--stub", "s", "--new", "n", "-o", "o"}, "delta: missing --old DIR or --old-installer FILE"},
      {{"delta", "--stub", "s", "--old", "a", "--old-installer", "f", "--new", "n", "-o", "o"},
       "delta: give the old version once: --old DIR or --old-installer FILE"},
      {{"release", "--stub", "s", "--new", "n", "--url-base", "http://a/", "-o", "d"}, "release: --previous is required"},
      {{"web", "--stub", "s", "-o", "o"}, "web: --url is required"},
      {{"full", "--stub", "s", "--in", "t", "-o", "o", "--flags", "1"},
       "full: --flags: only bit 1 may be set (bit 0 marks a web installer: use \"web\") (try qnpack full --help)"},
      {{"web", "--stub", "s", "-o", "o", "--url", "http://x", "--flags", "4"}, "web: --flags: only bits 0 and 1 are defined"},
      {{"inspect"}, "inspect: FILE is required"},
      {{"extract", "a", "b", "c"}, "extract: The following argument was not expected: c"},
      {{"index", "s"}, "index: index takes a release set's folder and an installed folder"},
      {{"index", "--check", "s", "i"}, "take the set's folder alone"},
      {{"index", "--build", "s"}, "needs --previous"},
      {{"full", "--stub", "s", "--in", "t", "-o", "a", "-o", "b"}, "full: -o,--out is given 2 times; it takes one value"},
      {{"index", "--build", "s", "--previous", "a", "--max-delta-ratio", "1", "--max-delta-ratio", "2"},
       "--max-delta-ratio is given 2 times"},
      {{"full", "--stub", "s", "--in", "t", "-o", "o", "--jobs", "2"}, "full: The following arguments were not expected: --jobs 2"},
      {{"help", "nosuch"}, "unknown command \"nosuch\""},
      {{"help", "full", "delta"}, "help takes one command"},
      {{"release", "--stub", "s", "--new", "n", "--previous", "p", "--url-base", "http://a/", "-o", "-"},
       "release: -o -: a release set is a folder of files"},
      {{"release", "--stub", "s", "--new", "n", "--previous", "-", "--url-base", "http://a/", "-o", "d"},
       "--previous -: a shipped installer is read more than once"},
      {{"delta", "--stub", "-", "--old-installer", "-", "--new", "n", "-o", "o"}, "standard input can be read once"},
      {{"web", "--stub", "s", "--url", "http://a/", "-o", "o", "--progress", "--no-progress"},
       "--progress excludes --no-progress"},
  };
  // Every case must be refused, and find checks that the expected text is part of the error. A
  // miss prints the whole error.
  for (const Case &c : cases) {
    CommandLine o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &o, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// What every command takes besides its own options, and the words around
// the commands.
TEST(PackOptions, ReadsTheCommonOptionsHelpAndVersion) {
  // quiet, verbose and progress are the fields that every command shares.
  struct Case {
    std::vector<const char *> args;
    bool quiet, verbose;
    ProgressChoice progress;
  };
  // When no progress switch is given the choice is kProgressOnTerminal. --progress gives
  // kProgressAlways and --no-progress gives kProgressNever, wherever they stand on the line.
  const Case cases[] = {
      {{"inspect", "f"}, false, false, kProgressOnTerminal},
      {{"inspect", "f", "-q"}, true, false, kProgressOnTerminal},
      {{"extract", "--quiet", "f", "d", "--no-progress"}, true, false, kProgressNever},
      {{"reports", "x.log", "-v"}, false, true, kProgressOnTerminal},
      {{"index", "s", "i", "--verbose", "--progress"}, false, true, kProgressAlways},
      {{"full", "--stub", "s", "--in", "t", "-o", "o", "--progress", "-v"}, false, true, kProgressAlways},
  };
  // c.args[0] is the command word; every case has one, so it labels any failure.
  for (const Case &c : cases) {
    CommandLine o;
    std::string error;
    ASSERT_TRUE(Parse(c.args, &o, &error)) << error;
    EXPECT_EQ(o.common.quiet, c.quiet) << c.args[0];
    EXPECT_EQ(o.common.verbose, c.verbose) << c.args[0];
    EXPECT_EQ(o.common.progress, c.progress) << c.args[0];
  }
  CommandLine o;
  std::string error;
  // The short option takes the "=" form as well: "-o=y.exe" stores "y.exe". The extract case in
  // the messages test refuses "-o=x" because extract has no -o.
  ASSERT_TRUE(Parse({"full", "--stub=s", "--in", "t", "-o=y.exe"}, &o, &error)) << error;
  EXPECT_EQ(o.full.out, "y.exe");
  // "-" is accepted as a value for both --stub and -o on the web command, and it is stored as
  // given.
  ASSERT_TRUE(Parse({"web", "--stub", "-", "--url", "http://a/", "-o", "-"}, &o, &error)) << error;
  EXPECT_EQ(o.web.stub, "-");
  EXPECT_EQ(o.web.out, "-");
  // "help CMD" sets help and the command. Bare "help" leaves kCommandNone, and the general help
  // lists --version.
  ASSERT_TRUE(Parse({"help", "release"}, &o, &error)) << error;
  EXPECT_TRUE(o.help);
  EXPECT_EQ(o.command, kCommandRelease);
  ASSERT_TRUE(Parse({"help"}, &o, &error)) << error;
  EXPECT_TRUE(o.help);
  EXPECT_EQ(o.command, kCommandNone);
  ASSERT_TRUE(Parse({"--version"}, &o, &error)) << error;
  EXPECT_TRUE(o.version);
  EXPECT_NE(CommandHelp(kCommandNone).find("--version"), std::string::npos);
}

// Help is made from the definitions the parser reads: each command's help
// names exactly the options it takes (and CLI11's own -h, --help).
TEST(PackOptions, HelpNamesExactlyTheOptionsEachCommandTakes) {
  // Each command's list holds only its own options. The common ones are added below unless a list
  // already has them.
  const struct {
    PackCommand command;
    std::vector<std::string> options;
  } commands[] = {
      {kCommandFull, {"--stub", "--in", "-o", "--out", "--flags", "--dict-mib", "--quiet"}},
      {kCommandDelta,
       {"--stub", "--old", "--old-installer", "--new", "-o", "--out", "--flags", "--jobs", "--dict-mib", "--patch-kind",
        "--quiet"}},
      {kCommandWeb, {"--stub", "--url", "-o", "--out", "--flags", "--quiet"}},
      {kCommandInspect, {"--quiet"}},
      {kCommandExtract, {"--old", "--quiet"}},
      {kCommandRelease,
       {"--stub", "--new", "--previous", "--url-base", "-o", "--out", "--jobs", "--max-delta-ratio", "--memory-mib",
        "--dict-mib", "--patch-kind", "--sign-command", "--clean-stale", "--quiet"}},
      {kCommandIndex, {"--check", "--rewrite", "--build", "--previous", "--max-delta-ratio", "--quiet"}},
      {kCommandReports,
       {"--since", "--until", "--csv", "--jsonl", "--html", "--uid-key-file", "--keep-uid", "--verbose",
        "--sql-schema", "--quiet"}},
  };
  // Every command also takes these.
  const std::vector<std::string> common = {"-q", "--quiet", "-v", "--verbose", "--progress", "--no-progress"};
  // Collects every option token in the help text and compares the set with the expected one, so an
  // option missing from the help, or one named there that the command does not take, fails.
  for (const auto &c : commands) {
    const std::string help = CommandHelp(c.command);
    std::vector<std::string> mentioned;
    for (size_t i = 0; i < help.size(); i++) {
      // A token starts at a '-' that begins the text or follows a space, '(', '[', newline or
      // comma, and that is followed by '-' or a lower-case letter. In "-o,--out TEXT" both "-o"
      // and "--out" start a token, while the hyphen in "dict-mib" follows 't' and does not.
      bool starts = help[i] == '-' && (i == 0 || strchr(" ([\n,", help[i - 1])) && i + 1 < help.size() &&
                    (help[i + 1] == '-' || islower(static_cast<unsigned char>(help[i + 1])));
      if (!starts) continue;
      size_t end = i;
      while (end < help.size() && (help[end] == '-' || islower(static_cast<unsigned char>(help[end])))) end++;
      std::string m = help.substr(i, end - i);
      // -h and --help are left out, and a name repeated in the text is kept only once.
      if (m != "-h" && m != "--help" && std::find(mentioned.begin(), mentioned.end(), m) == mentioned.end())
        mentioned.push_back(m);
    }
    std::vector<std::string> expected = c.options;
    // Adds only the common options a list lacks. --quiet is already in every list and --verbose in
    // the reports list, so neither would be added twice.
    for (const std::string &o : common)
      if (std::find(expected.begin(), expected.end(), o) == expected.end()) expected.push_back(o);
    // Both lists are sorted so that the comparison ignores the order in which the help shows the
    // options.
    std::sort(mentioned.begin(), mentioned.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(mentioned, expected) << help;
  }
}
