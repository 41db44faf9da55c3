// The release tool's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

bool Parse(std::vector<const char *> args, PackOptions *o, std::string *error) {
  args.insert(args.begin(), "qnpack");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), o, error);
}

}  // namespace

TEST(PackOptions, ReadsEachCommand) {
  PackOptions o;
  std::string error;
  ASSERT_TRUE(Parse({"full", "--stub", "s.exe", "--in", "tree", "-o", "out.exe", "--flags", "2", "--dict-mib=64"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.command, kCommandFull);
  EXPECT_EQ(o.stub, "s.exe");
  EXPECT_EQ(o.in, "tree");
  EXPECT_EQ(o.out, "out.exe");
  EXPECT_EQ(o.flags, 2u);
  EXPECT_EQ(o.dictMib, 64u);
  EXPECT_FALSE(o.quiet);

  ASSERT_TRUE(Parse({"delta", "--stub", "s", "--old", "a", "--new", "b", "--out=o", "--quiet"}, &o, &error)) << error;
  EXPECT_EQ(o.old, "a");
  EXPECT_EQ(o.neu, "b");
  EXPECT_EQ(o.out, "o");
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.dictMib, 32u);
  EXPECT_EQ(o.jobs, 0u);  // one thread per core
  ASSERT_TRUE(Parse({"delta", "--stub", "s", "--old", "a", "--new", "b", "-o", "o", "--jobs", "3"}, &o, &error));
  EXPECT_EQ(o.jobs, 3u);

  ASSERT_TRUE(Parse({"web", "--stub", "s", "--url", "http://a/1", "--url", "HTTPS://b/2", "-o", "w"}, &o, &error));
  EXPECT_EQ(o.urls, (std::vector<std::string>{"http://a/1", "HTTPS://b/2"}));
  EXPECT_EQ(o.flags, 1u);  // the web installer bit is always set

  ASSERT_TRUE(Parse({"extract", "f.exe", "dir", "--old", "prev"}, &o, &error));
  EXPECT_EQ(o.file, "f.exe");
  EXPECT_EQ(o.dir, "dir");
  EXPECT_EQ(o.old, "prev");

  ASSERT_TRUE(Parse({"inspect", "f.exe"}, &o, &error));
  EXPECT_EQ(o.file, "f.exe");

  ASSERT_TRUE(Parse({"delta", "--help"}, &o, &error));
  EXPECT_TRUE(o.help);
  EXPECT_EQ(o.command, kCommandDelta);
  EXPECT_NE(std::string(CommandHelp(o.command)).find("--old"), std::string::npos);
}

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
  for (const auto &args : bad) {
    PackOptions o;
    std::string error;
    std::string shown;
    for (const char *a : args) shown += std::string(a) + " ";
    EXPECT_FALSE(Parse(args, &o, &error)) << shown;
    EXPECT_FALSE(error.empty()) << shown;
  }
}
