// The shell calls of the installer, from SHELL32 loaded at run time by its
// full path. The installer does not import SHELL32: the system would load it
// and its own imports (shcore among them, which is no known DLL) by name
// before the first line of the installer runs, from the installer's folder
// first, where anyone may have left a DLL of that name.
#pragma once
#include <windows.h>
#include <shellapi.h>

// As SHGetFolderPathW; E_FAIL when SHELL32 cannot be loaded.
HRESULT ShellGetFolderPath(int csidl, WCHAR path[MAX_PATH]);
// As ShellExecuteExW; false when SHELL32 cannot be loaded.
bool ShellExecuteInfo(SHELLEXECUTEINFOW *info);
// As ShellExecuteW with no owner, parameters or directory; nothing when
// SHELL32 cannot be loaded.
void ShellOpen(const wchar_t *verb, const wchar_t *file, int show);
// As SHChangeNotify; nothing when SHELL32 cannot be loaded.
void ShellChangeNotify(LONG event, UINT flags, const void *item1, const void *item2);
