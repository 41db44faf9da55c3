// Entry names the release tool accepts or refuses, and the archive order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/entry_names.h"

TEST(EntryNames, AcceptsOrRefusesEachName) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"QuarnelBeta.exe", true},
      {"data/locale/de.mo", true},
      {"Gr\xC3\xBC\xC3\x9F" "e/\xE6\x97\xA5\xE6\x9C\xAC.txt", true},  // non-ASCII UTF-8
      {"a b/c d", true},
      {"consoles/console.txt", true},  // only the bare device names are reserved
      {std::string(255, 'n'), true},
      {std::string(256, 'n'), false},
      {"", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {"../up", false},
      {"a/../b", false},
      {"./a", false},
      {"c:evil", false},
      {"stream.txt:hidden", false},
      {"back\\slash", false},
      {"what?.txt", false},
      {"tab\tname", false},
      {"\xC3\x28", false},          // invalid UTF-8
      {"\xED\xA0\x80.txt", false},  // encoded surrogate
      {"CON", false},
      {"data/nul.txt", false},
      {"Com1", false},
      {"lpt9.log", false},
      {"a.", false},  // Windows drops trailing dots and spaces: "a." is "a"
      {"b ", false},
      {"data./x", false},
      {"COM\xC2\xB9", false},  // COM and LPT with a superscript digit are devices too
      {"lpt\xC2\xB3.txt", false},
  };
  for (const Case &c : cases) {
    std::string problem = EntryNameProblem(c.name);
    EXPECT_EQ(problem.empty(), c.accepted) << "\"" << c.name << "\": " << problem;
  }
}

TEST(EntryNames, SortsByBytesAndRefusesCaseClashes) {
  std::vector<TreeFile> files = {{"b", 1}, {"a/b", 2}, {"a.txt", 3}, {"\xC3\xA9", 4}, {"B2", 5}};
  std::string error;
  ASSERT_TRUE(SortAndCheckNames(&files, &error)) << error;
  std::vector<std::string> order;
  for (auto &f : files) order.push_back(f.name);
  // "." (2E) sorts before "/" (2F); upper case before lower; UTF-8 last.
  EXPECT_EQ(order, (std::vector<std::string>{"B2", "a.txt", "a/b", "b", "\xC3\xA9"}));

  struct Clash {
    std::vector<TreeFile> files;
    const char *named;
  };
  const Clash clashes[] = {
      {{{"Readme.txt", 1}, {"README.TXT", 1}}, "Readme.txt"},
      {{{"Data", 1}, {"data/x", 1}}, "Data"},
      {{{"x/ok", 1}, {"x/..", 1}}, "x/.."},
      {{{"\xC3\xA4.txt", 1}, {"\xC3\x84.txt", 1}}, "\xC3\xA4.txt"},  // NTFS folds the case of "ä" too
      {{{"\xCE\x91/x", 1}, {"\xCE\xB1", 1}}, "\xCE\xB1"},
  };
  for (const Clash &c : clashes) {
    std::vector<TreeFile> f = c.files;
    EXPECT_FALSE(SortAndCheckNames(&f, &error));
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
  }
}
