// Loading system DLLs that the installer does not import statically.
#pragma once
#include <windows.h>

// Loads a DLL of the system directory by its full path (never by bare name,
// so no copy beside the installer or on the search path is picked up), e.g.
// LoadSystemLibrary(L"version.dll"). Null when it cannot be loaded. The
// module stays loaded until the process ends.
HMODULE LoadSystemLibrary(const wchar_t *name);
