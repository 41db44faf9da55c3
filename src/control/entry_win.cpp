#include <windows.h>

#include "common/system_library_win.h"
#include "control/command_line.h"
#include "control/entry.h"
#include "control/run_installer.h"

// The arguments point into this buffer for the life of the process.
static char g_commandLine[kCommandLineBytes];
static char *g_arguments[kArgumentSlots];

int InstallerMain() {
  // Before anything can load a DLL by name.
  RestrictDllSearchPath();
  LoadCommandLine(GetCommandLineW(), g_commandLine);
  int found = SplitCommandLine(g_commandLine, g_arguments, kArgumentSlots);
  // Slot 0 is the program path; an empty line gives -1, which parses as no
  // arguments.
  return RunInstaller(g_arguments + 1, found - 1);
}
