/*
 * Checks three text builders used for installs: the portable shortcut name, the eight-digit
 * install date, and the quoted command strings written for uninstall and the URL protocol. Each
 * builder returns a heap string that the test frees.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "install/registration.h"
#include "install/shortcuts.h"

TEST(PortableLinkName, NamesFromTheLastComponent) {
  // Trailing separators of either kind are skipped before the last component is taken; without a
  // component the dash part is left out. The component keeps at most 26 bytes and backs off to a
  // whole UTF-8 character, so a name is at most 53 bytes: 23 for the prefix, 26 for the component
  // and 4 for ".lnk".
  struct Case { const char *dir, *name; } cases[] = {
      {"D:\\Tools\\Music", "QuarnelBeta Portable - Music.lnk"},
      {"D:\\Tools\\Music\\\\/", "QuarnelBeta Portable - Music.lnk"},  // trailing separators go
      {"D:/Tools/Music", "QuarnelBeta Portable - Music.lnk"},
      {"E:\\", "QuarnelBeta Portable.lnk"},                            // a drive root
      {"E:", "QuarnelBeta Portable.lnk"},
      {"Music", "QuarnelBeta Portable.lnk"},                           // no separator at all
      {"\\\\", "QuarnelBeta Portable.lnk"},
      {"", "QuarnelBeta Portable.lnk"},
      // 30 characters: only the first 26 bytes stay.
      {"C:\\abcdefghijklmnopqrstuvwxyz0123", "QuarnelBeta Portable - abcdefghijklmnopqrstuvwxyz.lnk"},
      {"C:\\abcdefghijklmnopqrstuvwxyz", "QuarnelBeta Portable - abcdefghijklmnopqrstuvwxyz.lnk"},
      // "é" (2 bytes) at bytes 26-27 would be split; it goes whole instead.
      {"C:\\abcdefghijklmnopqrstuvwxy\xC3\xA9z", "QuarnelBeta Portable - abcdefghijklmnopqrstuvwxy.lnk"},
      {"C:\\abcdefghijklmnopqrstuvwx\xC3\xA9z", "QuarnelBeta Portable - abcdefghijklmnopqrstuvwx\xC3\xA9.lnk"},
  };
  for (const auto &c : cases) {
    char *name = PortableLinkName(c.dir);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name) << c.dir;
    EXPECT_LE(strlen(name), 53u);
    free(name);
  }
}

TEST(FormatInstallDate, AlwaysEightDigits) {
  // Short years are padded with zeros and 30827 comes out as 9999; out holds 8 digits plus the
  // terminator.
  struct Case { int y, m, d; const char *text; } cases[] = {
      {2024, 3, 7, "20240307"}, {1999, 12, 31, "19991231"}, {2030, 1, 1, "20300101"},
      {999, 10, 10, "09991010"}, {30827, 12, 31, "99991231"},
  };
  for (const auto &c : cases) {
    char out[9];
    FormatInstallDate(c.y, c.m, c.d, out);
    EXPECT_STREQ(out, c.text);
  }
}

TEST(RegistrationTexts, QuotePathsFromTheInstallDirectory) {
  // Paths are quoted so that spaces survive, and a drive root that ends in a backslash does not
  // get a second one.
  struct Case { char *(*build)(const char *); const char *dir, *text; } cases[] = {
      {UninstallCommand, "C:\\Users\\a b\\QuarnelBeta", "\"C:\\Users\\a b\\QuarnelBeta\\QuarnelBeta.exe\" /uninstall"},
      {UninstallCommand, "E:\\", "\"E:\\QuarnelBeta.exe\" /uninstall"},
      {UrlProtocolIcon, "C:\\Program Files\\QuarnelBeta", "\"C:\\Program Files\\QuarnelBeta\\QuarnelBetaLauncher.exe\",0"},
      {UrlProtocolCommand, "C:\\Program Files\\QuarnelBeta",
       "\"C:\\Program Files\\QuarnelBeta\\QuarnelBetaLauncher.exe\" /uri %1"},
  };
  for (const auto &c : cases) {
    char *text = c.build(c.dir);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    free(text);
  }
}
