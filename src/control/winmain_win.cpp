// Entry point of the installer: the process exit code is the run's result.
#include <windows.h>

#include "control/entry.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return InstallerMain(); }
