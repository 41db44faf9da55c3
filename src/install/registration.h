// Registration with Windows: the uninstall entry and the URL protocol (the
// firewall exceptions: firewall_win.h). All best effort: callers ignore the
// results.
#pragma once

struct RunState;

extern const char kUninstallKeyPath[];  // below HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE

// Writes the uninstall entry under the root of the install mode; true when
// every attempted write succeeded. A per-user or portable install writes
// nothing (and succeeds) while the machine-wide entry exists.
bool RegisterUninstallEntry(const RunState *state, const char *installDirectory);

// Writes the three URL protocol keys for the launcher under
// HKEY_LOCAL_MACHINE; always true.
bool RegisterUrlProtocol(const char *installDirectory);

// The value texts, new heap strings (null when the allocation fails):
// "\"<dir>\QuarnelBeta.exe\" /uninstall"
char *UninstallCommand(const char *installDirectory);
// "\"<dir>\QuarnelBetaLauncher.exe\",0"
char *UrlProtocolIcon(const char *installDirectory);
// "\"<dir>\QuarnelBetaLauncher.exe\" /uri %1"
char *UrlProtocolCommand(const char *installDirectory);

// "YYYYMMDD" with zero padding into out; a year outside 0..9999 is clamped so
// that the text always has eight digits.
void FormatInstallDate(int year, int month, int day, char out[9]);
