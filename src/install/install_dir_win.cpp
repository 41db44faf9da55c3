#include <windows.h>
#include <shlobj.h>
#include <stdlib.h>

#include "common/text.h"
#include "control/options.h"
#include "install/install_dir.h"
#include "payload/file_ops.h"
#include "payload/image_view.h"

char *ComputeInstallDirectory(const InstallerOptions &options) {
  if (options.portable) {
    char *image = GetOwnImagePath();
    if (image) {
      char *dir = PortableInstallDirectory(image);
      free(image);
      return dir;
    }
    // Without the own path the other rules apply.
  }
  WCHAR folder[MAX_PATH];
  int csidl = options.programFiles ? CSIDL_PROGRAM_FILES : CSIDL_APPDATA;
  char *folderUtf8 = nullptr;
  if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, folder))) folderUtf8 = WideToUtf8Dup(folder);
  if (!folderUtf8) return DupString(kFallbackInstallDirectory);
  char *dir = InstallDirectoryIn(folderUtf8, options.multiUserSuffix);
  free(folderUtf8);
  return dir;
}

const char *GetInstallDirectory() {
  static const char *slot = nullptr;
  if (!slot) {
    slot = ComputeInstallDirectory(g_options);
    // Out of memory: the fixed literal still names a directory.
    if (!slot) slot = kFallbackInstallDirectory;
  }
  return slot;
}
