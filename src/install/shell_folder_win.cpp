/*
 * Fetches a shell folder's UTF-16 path and returns it as a UTF-8 heap copy.
 */
#include <windows.h>
#include <shlobj.h>

#include "common/file_ops.h"
#include "common/shell32_win.h"
#include "install/shell_folder_win.h"

char *ShellFolder(int csidl) {
  WCHAR path[MAX_PATH];
  if (FAILED(ShellGetFolderPath(csidl, path))) return nullptr;
  return WideToUtf8Dup(path);
}
