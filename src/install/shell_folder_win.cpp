#include <windows.h>
#include <shlobj.h>

#include "common/file_ops.h"
#include "install/shell_folder_win.h"

char *ShellFolder(int csidl) {
  WCHAR path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path))) return nullptr;
  return WideToUtf8Dup(path);
}
