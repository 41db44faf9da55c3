/*
 * Checks the path helpers on Windows-style paths. JoinPath returns a new heap string built from a
 * directory and a name. StripLastComponent shortens a buffer in place and returns the new length.
 * ForEachParentDirectory reports each ancestor directory through a callback with a context
 * pointer. IsBareDrive and WideToUtf8Dup cover drive strings and UTF-16 to UTF-8 conversion, and
 * each non-null result is released with free.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/file_ops.h"
#include "common/paths.h"

// Slashes become backslashes only when both parts are non-empty. An empty or null side returns the
// other side unchanged, slashes included. A single trailing separator on the directory is dropped
// before one backslash is added, so "/" plus x gives \x.
TEST(JoinPath, JoinsWithOneBackslashAndConvertsSlashes) {
  struct {
    const char *dir, *name, *expected;
  } cases[] = {
      {"C:\\App\\", "a/b.txt", "C:\\App\\a\\b.txt"},
      {"C:\\App", "a/b.txt", "C:\\App\\a\\b.txt"},
      {"C:/App/", "a\\b/c", "C:\\App\\a\\b\\c"},
      {"C:\\App\\\\", "x", "C:\\App\\\\x"},  // only one trailing separator goes
      {"", "a/b", "a/b"},                    // empty directory: the name unchanged
      {nullptr, "a/b", "a/b"},
      {"C:/App/", "", "C:/App/"},            // empty name: the directory unchanged
      {"C:/App/", nullptr, "C:/App/"},
      {"", "", ""},
      {"/", "x", "\\x"},
  };
  for (auto &c : cases) {
    char *joined = JoinPath(c.dir, c.name);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, c.expected) << (c.dir ? c.dir : "(null)") << " + " << (c.name ? c.name : "(null)");
    free(joined);
  }
}

TEST(StripLastComponent, CutsAtLastSeparatorAndKeepsRoots) {
  struct {
    const char *path, *expected;
    size_t length;
  } cases[] = {
      {"C:\\App\\client.exe", "C:\\App", 6},
      {"C:/App/sub/x", "C:/App/sub", 10},
      {"C:\\client.exe", "C:\\", 3},  // separator at index 2 stays
      {"\\x", "\\", 1},               // separator at index 0 stays
      {"ab\\x", "ab\\", 3},
      {"abc\\x", "abc", 3},
      {"client.exe", "client.exe", 0},  // no separator: unchanged, 0
      {"", "", 0},
      {"C:\\App\\", "C:\\App", 6},
  };
  for (auto &c : cases) {
    // StripLastComponent writes in place, so each literal is copied into a writable buffer larger
    // than any case path.
    char buffer[64];
    strcpy(buffer, c.path);
    EXPECT_EQ(StripLastComponent(buffer), c.length) << c.path;
    EXPECT_STREQ(buffer, c.expected) << c.path;
  }
}

// The lambda captures nothing and reaches the result vector only through ctx, so the directories
// are collected in the order reported.
static std::vector<std::string> Parents(const char *base, const char *name, bool deepestFirst) {
  std::vector<std::string> seen;
  ForEachParentDirectory(
      base, name, deepestFirst,
      [](const char *dir, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(dir); }, &seen);
  return seen;
}

TEST(ForEachParentDirectory, WalksAncestorsButNotTheFile) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Parents("C:\\T", "a/b\\c.txt", false), (V{"C:\\T\\a", "C:\\T\\a\\b"}));
  EXPECT_EQ(Parents("C:\\T", "a/b\\c.txt", true), (V{"C:\\T\\a\\b", "C:\\T\\a"}));
  EXPECT_EQ(Parents("C:\\T", "c.txt", false), V{});
  // An empty base walks the ancestors of an absolute path, skipping the drive.
  EXPECT_EQ(Parents("", "C:\\x\\y\\target", false), (V{"C:\\x", "C:\\x\\y"}));
  EXPECT_EQ(Parents("", "C:\\x\\y\\target", true), (V{"C:\\x\\y", "C:\\x"}));
  EXPECT_EQ(Parents("", "C:/x", false), V{});
}

TEST(IsBareDrive, OnlyLetterAndColon) {
  EXPECT_TRUE(IsBareDrive("C:"));
  EXPECT_FALSE(IsBareDrive("C:\\"));
  EXPECT_FALSE(IsBareDrive("C"));
  EXPECT_FALSE(IsBareDrive(""));
}

TEST(WideToUtf8Dup, ConvertsOrFails) {
  // One character below 0x800 and one surrogate pair, expected to become two and four UTF-8 bytes
  // after the single-byte 'a'.
  const WChar ok[] = {'a', 0xE9, 0xD83C, 0xDFB5, 0};
  char *s = WideToUtf8Dup(ok);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "a\xC3\xA9\xF0\x9F\x8E\xB5");
  free(s);
  // A high surrogate with no low surrogate after it makes the whole conversion fail with null.
  const WChar unpaired[] = {'a', 0xD800, 0};
  EXPECT_EQ(WideToUtf8Dup(unpaired), nullptr);
  std::vector<WChar> tooLong(4096, 'x');  // 4096 bytes plus terminator do not fit
  tooLong.push_back(0);
  EXPECT_EQ(WideToUtf8Dup(tooLong.data()), nullptr);
  // With one x removed, 4095 bytes plus the terminator fit, so the output limit is 4096 bytes
  // including the terminator.
  tooLong.erase(tooLong.begin());
  s = WideToUtf8Dup(tooLong.data());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(strlen(s), 4095u);
  free(s);
}
