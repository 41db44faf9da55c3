/*
 * Checks how install directories are built. For an install, the directory is the edition name
 * under a base folder, with an optional dash and suffix. For a portable install, it is the folder
 * the installer runs from. Each result is a heap string freed by the test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "install/install_dir.h"

TEST(InstallDirectory, NamedAfterTheEditionAndTheSuffix) {
  // A trailing backslash on the base folder is not doubled, a "/" in the suffix becomes a
  // backslash, and an empty suffix still adds the dash.
  struct Case { const char *folder, *suffix, *dir; } cases[] = {
      {"C:\\Users\\a\\AppData\\Roaming", nullptr, "C:\\Users\\a\\AppData\\Roaming\\QuarnelBeta"},
      {"C:\\Users\\a\\AppData\\Roaming", "alice", "C:\\Users\\a\\AppData\\Roaming\\QuarnelBeta-alice"},
      {"C:\\Program Files", "alice", "C:\\Program Files\\QuarnelBeta-alice"},
      {"C:\\Program Files\\", "a/b", "C:\\Program Files\\QuarnelBeta-a\\b"},  // "/" nests
      {"C:\\Program Files", "", "C:\\Program Files\\QuarnelBeta-"},
  };
  for (const auto &c : cases) {
    char *dir = InstallDirectoryIn(c.folder, c.suffix);
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir, c.dir);
    free(dir);
  }
}

TEST(InstallDirectory, PortableIsTheInstallersDirectory) {
  // The installer's file name is dropped, including from UNC paths.
  struct Case { const char *image, *dir; } cases[] = {
      {"D:\\Apps\\Q\\Setup.exe", "D:\\Apps\\Q"},
      {"E:\\Setup.exe", "E:\\"},  // a drive root keeps its backslash
      {"\\\\server\\share\\q\\Setup.exe", "\\\\server\\share\\q"},
  };
  for (const auto &c : cases) {
    char *dir = PortableInstallDirectory(c.image);
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir, c.dir);
    free(dir);
  }
}
