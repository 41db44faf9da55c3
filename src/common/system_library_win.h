// Loading system DLLs that the installer does not import statically.
#pragma once
#include <windows.h>

// Loads a DLL of the system directory by its full path (never by bare name,
// so no copy beside the installer or on the search path is picked up), e.g.
// LoadSystemLibrary(L"version.dll"). Null when it cannot be loaded. The
// module stays loaded until the process ends.
HMODULE LoadSystemLibrary(const wchar_t *name);

// Takes the installer's own folder and the current directory out of the
// search path of every later load by bare name, also those a system DLL makes
// for its own dependencies: the installer runs from Downloads, where anyone
// may have left a DLL of a system name, and its image is restarted elevated.
// Uses SetDefaultDllDirectories (system directory only) where kernel32 has it
// (Windows 8, or 7 and Vista with KB2533623), else SetDllDirectoryW(L""),
// which takes out the current directory (XP SP1 and later).
void RestrictDllSearchPath();
