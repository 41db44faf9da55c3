// The text helpers against the system's own UTF-8 conversions: whatever our
// converter produces is what MultiByteToWideChar / WideCharToMultiByte give.
#include <windows.h>

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/text.h"

namespace {

// Uses the usual two calls: with length -1 the first returns the units needed including the
// terminator, and 0 means invalid input under MB_ERR_INVALID_CHARS. For "" n is 1, valid is true
// and the result is empty after the terminator is dropped.
std::wstring SystemWide(const std::string &utf8, bool *valid) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, NULL, 0);
  *valid = n > 0;
  if (n <= 0) return std::wstring();
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), -1, &out[0], n);
  out.resize(n - 1);
  return out;
}

// Uses the same two-call pattern without an error flag; n counts the terminator, which resize
// removes.
std::string SystemUtf8(const wchar_t *wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], n, NULL, NULL);
  out.resize(n - 1);
  return out;
}

struct Sample {
  const char *name;
  std::string utf8;
};

std::vector<Sample> ValidSamples() {
  return {
      {"empty", ""},
      {"ascii", "QuarnelBetaSetup.exe /silent"},
      {"latin", "C:\\Users\\J\xC3\xB6rg\\AppData"},                    // Jörg
      {"greek", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"},
      {"cjk", "\xE9\x9F\xB3\xE6\xA8\x82"},                           // 音樂
      {"astral", "x\xF0\x9F\x8E\xB5y"},                              // a surrogate pair
      {"inline_limit", std::string(255, 'a')},                       // 256 bytes with terminator
      {"heap", std::string(300, 'b') + "\xC3\xA9"},                  // beyond the inline buffer
  };
}

}  // namespace

TEST(TextAgainstSystem, Utf8ToUtf16MatchesMultiByteToWideChar) {
  for (const Sample &s : ValidSamples()) {
    bool valid = false;
    std::wstring expected = SystemWide(s.utf8, &valid);
    ASSERT_TRUE(valid) << s.name;
    // UTF-16 never needs more units than the UTF-8 has bytes, so the byte count plus one for the
    // terminator always suffices.
    std::vector<WChar> out(s.utf8.size() + 1);
    int n = Utf8ToUtf16(s.utf8.c_str(), out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(n, static_cast<int>(expected.size())) << s.name;
    EXPECT_EQ(std::wstring(out.data()), expected) << s.name;
    // Utf16UnitsNeeded counts the terminator and Utf8ToUtf16's result does not: for "" they are 1
    // and 0.
    EXPECT_EQ(Utf16UnitsNeeded(s.utf8.c_str()), static_cast<int>(expected.size()) + 1) << s.name;

    WideText wide(s.utf8.c_str());
    EXPECT_EQ(std::wstring(wide.get()), expected) << s.name;
    // Converting back must reproduce the original bytes exactly.
    EXPECT_EQ(SystemUtf8(wide), s.utf8) << s.name;
  }
}

TEST(TextAgainstSystem, InvalidUtf8IsRejectedByBoth) {
  // Covers a truncated lead byte, a stray continuation byte, an overlong two-byte form and a
  // five-byte sequence.
  const char *bad[] = {"\xC3", "a\x80z", "\xC0\xAF", "\xF8\x88\x80\x80\x80"};
  for (const char *s : bad) {
    bool valid = true;
    SystemWide(s, &valid);
    EXPECT_FALSE(valid) << "system accepted " << s;
    WChar out[16];
    // Invalid input gives -1, and WideText then holds an empty string.
    EXPECT_EQ(Utf8ToUtf16(s, out, 16), -1);
    WideText wide(s);
    EXPECT_STREQ(wide.get(), L"");
  }
}

TEST(TextAgainstSystem, Utf16ToUtf8MatchesWideCharToMultiByte) {
  for (const Sample &s : ValidSamples()) {
    WideText wide(s.utf8.c_str());
    // The buffer holds exactly the original byte count plus the terminator, leaving no slack.
    std::vector<char> out(s.utf8.size() + 1);
    EXPECT_EQ(Utf16ToUtf8(wide, out.data(), static_cast<int>(out.size())),
              static_cast<int>(s.utf8.size()))
        << s.name;
    EXPECT_EQ(std::string(out.data()), SystemUtf8(wide)) << s.name;
  }
}
