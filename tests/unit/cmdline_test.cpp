#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "control/command_line.h"

static std::vector<std::string> Split(const char *line, int slotCount = kArgumentSlots) {
  char buffer[kCommandLineBytes];
  strcpy(buffer, line);
  char *slots[kArgumentSlots + 1];
  int n = SplitCommandLine(buffer, slots, slotCount);
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) {
    EXPECT_TRUE(slots[i] >= buffer && slots[i] < buffer + sizeof buffer);
    out.push_back(slots[i]);
  }
  return out;
}

TEST(SplitCommandLine, SplitsByTheInstallersOwnRules) {
  struct Case {
    const char *line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {" \t  ", {}},
      {"setup.exe", {"setup.exe"}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {"\"C:\\a b\" x", {"C:\\a b", "x"}},
      // The closing quote ends the argument and scanning resumes right after.
      {"\"C:\\a b\"x", {"C:\\a b", "x"}},
      {"\"a\"\"b\"", {"a", "b"}},
      {"\"\"", {""}},
      {"\"\" x", {"", "x"}},
      {"x \"\"", {"x", ""}},
      // A quote inside an unquoted argument is an ordinary character.
      {"a\"b c", {"a\"b", "c"}},
      {"a\"b\"c", {"a\"b\"c"}},
      // No escapes: a backslash before a quote is kept and the quote closes.
      {"\"a\\\" b", {"a\\", "b"}},
      // An unclosed quote runs to the end, blanks included.
      {"x \"no end  ", {"x", "no end  "}},
      {"\"", {""}},
      {"\"a\tb\"", {"a\tb"}},
  };
  for (const Case &c : cases) EXPECT_EQ(Split(c.line), c.args) << "line: " << c.line;
}

TEST(SplitCommandLine, StopsAtTheSlotCount) {
  std::string line;
  for (int i = 0; i < 20; i++) line += "w" + std::to_string(i) + " ";
  std::vector<std::string> args = Split(line.c_str());
  ASSERT_EQ(args.size(), 16u);  // program path and 15 arguments
  EXPECT_EQ(args[15], "w15");   // ended cleanly; the rest of the line is ignored

  EXPECT_EQ(Split("a b c", 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Split("\"a b\" c", 1), (std::vector<std::string>{"a b"}));
  EXPECT_EQ(Split("a", 0), (std::vector<std::string>{}));
}

TEST(MatchOption, PrefixesCaseAndWholeWords) {
  struct Case {
    const char *arg;
    const char *keyword;
    bool match;
  } cases[] = {
      {"/silent", "silent", true},
      {"-silent", "silent", true},
      {"--silent", "silent", true},
      {"/-silent", "silent", true},
      {"/SILENT", "silent", true},
      {"-SiLeNt", "silent", true},
      {"/Program_Files", "program_files", true},
      {"silent", "silent", false},      // no prefix
      {"/silently", "silent", false},   // longer
      {"/sil", "silent", false},        // shorter
      {"//silent", "silent", false},    // only '-' may follow the prefix
      {"-/silent", "silent", false},
      {"/--silent", "silent", false},
      {"---silent", "silent", false},
      {"/update_ontop", "update", false},
      {"/update", "update_ontop", false},
      {"", "silent", false},
      {"/", "silent", false},
      {"/s ilent", "silent", false},
      // Only ASCII letters change case; a byte above 0x7F is compared as is.
      {"/\xC3\xA9", "\xC3\x89", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(MatchOption(c.arg, c.keyword), c.match) << c.arg << " vs " << c.keyword;
}

TEST(LoadCommandLine, ConvertsOrLeavesTheBufferEmpty) {
  char buffer[kCommandLineBytes];
  const WChar line[] = {'s', 'e', 't', 'u', 'p', ' ', 0xE9, 0};
  LoadCommandLine(line, buffer);
  EXPECT_STREQ(buffer, "setup \xC3\xA9");

  // The UTF-8 form with its terminator must fit 4096 bytes.
  std::u16string fits(kCommandLineBytes - 1, u'a');
  LoadCommandLine(reinterpret_cast<const WChar *>(fits.c_str()), buffer);
  EXPECT_EQ(strlen(buffer), size_t{kCommandLineBytes - 1});
  std::u16string tooLong(kCommandLineBytes, u'a');
  LoadCommandLine(reinterpret_cast<const WChar *>(tooLong.c_str()), buffer);
  EXPECT_STREQ(buffer, "");
  // Two-byte characters: 2048 of them need 4097 bytes.
  std::u16string wideTooLong(kCommandLineBytes / 2, u'\u00E9');
  LoadCommandLine(reinterpret_cast<const WChar *>(wideTooLong.c_str()), buffer);
  EXPECT_STREQ(buffer, "");

  const WChar lone[] = {'a', 0xD800, 'b', 0};
  LoadCommandLine(lone, buffer);
  EXPECT_STREQ(buffer, "");
  LoadCommandLine(nullptr, buffer);
  EXPECT_STREQ(buffer, "");
}
