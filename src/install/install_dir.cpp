/*
 * Derives install directory strings: the installer's own folder for a portable install, or a
 * folder joined with "QuarnelBeta" or "QuarnelBeta-<suffix>". Each result is a new heap string for
 * the caller to free.
 */
#include <stdlib.h>

#include "common/paths.h"
#include "common/text.h"
#include "install/install_dir.h"

const char kFallbackInstallDirectory[] = "C:\\Program\\QuarnelBeta";

char *PortableInstallDirectory(const char *imagePath) {
  char *dir = DupString(imagePath);
  if (dir) StripLastComponent(dir);
  return dir;
}

char *InstallDirectoryIn(const char *folder, const char *multiUserSuffix) {
  char *name = multiUserSuffix ? ConcatStrings(3, "QuarnelBeta", "-", multiUserSuffix) : DupString("QuarnelBeta");
  if (!name) return nullptr;
  char *dir = JoinPath(folder, name);
  free(name);
  return dir;
}
