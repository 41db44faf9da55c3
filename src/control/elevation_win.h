// System helpers of the elevation hand-overs (program_files here, the
// relocating update later): the shell start and the version and token tests.
#pragma once
#include <windows.h>

// ShellExecuteExW with the given verb, file, parameters and directory (each
// may be null), normal show state. When process is given the process handle
// is requested and stored there (the shell may leave it null); the caller
// closes it. True when the shell reported success.
bool ShellStart(HWND owner, const wchar_t *verb, const wchar_t *file, const wchar_t *parameters,
                const wchar_t *directory, HANDLE *process);

// True when the system is Windows NT (platform 2) of major version 6 or more;
// false when the version query fails.
bool IsVistaOrLaterNt();

// True when the process token is not elevated. A token that cannot be
// opened or queried (also on systems without elevation) counts as elevated,
// so that no elevation is attempted.
bool IsNotElevated();

// Starts the own image with the verb "runas" and the parameters; the process
// handle as ShellStart gives it. False when the own image's path is not
// known or the shell reported a failure. Both elevated copies start here:
// the program_files hand-over and the relocating update.
bool StartOwnImageElevated(const wchar_t *parameters, HANDLE *process);

// Starts the own image again with the verb "runas" and the complete command
// line as the system reports it. The answer is the shell's.
bool StartElevatedCopyOfSelf();
