/*
 * Picks the install directory on Windows: beside the image when portable, else under Program Files
 * or the application data folder, else a fixed literal. GetInstallDirectory computes it once and
 * keeps it for the process.
 */
#include <windows.h>
#include <shlobj.h>
#include <stdlib.h>

#include "common/run_state.h"
#include "common/text.h"
#include "install/install_dir.h"
#include "install/shell_folder_win.h"
#include "payload/format/image_view.h"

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
  char *folder = ShellFolder(options.programFiles ? CSIDL_PROGRAM_FILES : CSIDL_APPDATA);
  if (!folder) return DupString(kFallbackInstallDirectory);
  char *dir = InstallDirectoryIn(folder, options.multiUserSuffix);
  free(folder);
  return dir;
}

const char *GetInstallDirectory(const RunState *state) {
  // Kept for the process: later calls ignore their state argument and return the first result.
  static const char *slot = nullptr;
  if (!slot) {
    slot = ComputeInstallDirectory(state->options);
    // Out of memory: the fixed literal still names a directory.
    if (!slot) slot = kFallbackInstallDirectory;
  }
  return slot;
}
