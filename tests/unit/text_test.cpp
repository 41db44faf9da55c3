/*
 * Tests the helpers from common/text.h: joining C strings into a buffer the caller frees,
 * converting UTF-8 to UTF-16 and back, and WideText. Malformed input, and output that would not
 * fit with its terminator, return -1.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "common/text.h"

TEST(ConcatStrings, JoinsPiecesAndTreatsNullAsEmpty) {
  char *s = ConcatStrings(4, "a", nullptr, "bc", "");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abc");
  free(s);
  s = ConcatStrings(0);
  EXPECT_STREQ(s, "");
  free(s);
}

TEST(Utf8ToUtf16, ConvertsAndRejects) {
  WChar out[8];
  // Gives four units: 'a', 0xE9 from two bytes, and the four-byte character as the surrogate pair
  // 0xD83C 0xDFB5.
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x8E\xB5", out, 8), 4);  // a é 🎵
  EXPECT_EQ(out[1], 0xE9);
  EXPECT_EQ(out[2], 0xD83C);
  EXPECT_EQ(out[3], 0xDFB5);
  struct { const char *text; int cap; } bad[] = {
      {"\xC3", 8},              // truncated sequence
      {"\xC0\xAF", 8},          // overlong
      {"\xED\xA0\x80", 8},      // encoded surrogate
      {"\xF4\x90\x80\x80", 8},  // above U+10FFFF
      {"abcd", 4},              // does not fit with its terminator
  };
  for (auto &c : bad) {
    EXPECT_EQ(Utf8ToUtf16(c.text, out, c.cap), -1) << c.text;
    // Each rejection still leaves an empty string at out[0].
    EXPECT_EQ(out[0], 0);
  }
  // "abc" plus its terminator exactly fills 4 units, where "abcd" did not.
  EXPECT_EQ(Utf8ToUtf16("abc", out, 4), 3);
}

TEST(Utf16ToUtf8, RoundTripsAndRejectsLoneSurrogates) {
  const WChar text[] = {'a', 0xE9, 0xD83C, 0xDFB5, 0};
  char out[16];
  // 7 bytes: 1 for 'a', 2 for 0xE9, 4 for the pair.
  ASSERT_EQ(Utf16ToUtf8(text, out, sizeof out), 7);
  EXPECT_STREQ(out, "a\xC3\xA9\xF0\x9F\x8E\xB5");
  const WChar lone[] = {'a', 0xDC00, 0};
  EXPECT_EQ(Utf16ToUtf8(lone, out, sizeof out), -1);
  EXPECT_EQ(Utf16ToUtf8(text, out, 7), -1);  // 7 bytes need 8 with the terminator
}

TEST(WideText, InlineHeapAndInvalid) {
  WideText small("abc");
  EXPECT_EQ(small.get()[2], 'c');
  char big[400];
  memset(big, 'x', sizeof big - 1);
  big[sizeof big - 1] = 0;
  WideText large(big);
  // All 399 characters convert, and index 399 holds the terminator.
  EXPECT_EQ(large.get()[398], 'x');
  EXPECT_EQ(large.get()[399], 0);
  WideText invalid("\xFF");
  // Invalid UTF-8 becomes an empty string.
  EXPECT_EQ(invalid.get()[0], 0);
}
