/*
 * Writes the installer's registry entries through RegistryKey. The uninstall entry goes under the
 * root of the install mode, with display data, version, install date and commands. The three URL
 * protocol keys go under HKEY_LOCAL_MACHINE. Each heap string built for the values is freed after
 * the writes.
 */
#include <windows.h>
#include <stdlib.h>

#include "build_config.h"
#include "common/run_state.h"
#include "common/paths.h"
#include "install/product_version.h"
#include "install/registration.h"
#include "install/registry_key_win.h"

bool RegisterUninstallEntry(const RunState *state, const char *installDirectory) {
  const bool programFiles = state->options.programFiles;
  // While a machine-wide entry exists, no per-user one is written beside it.
  if (!programFiles && KeyExists(HKEY_LOCAL_MACHINE, kUninstallKeyPath)) return true;
  RegistryKey key(programFiles ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kUninstallKeyPath);
  SYSTEMTIME now;
  GetLocalTime(&now);
  char date[9];
  FormatInstallDate(now.wYear, now.wMonth, now.wDay, date);
  char *client = JoinPath(installDirectory, "QuarnelBeta.exe");
  char *uninstall = UninstallCommand(installDirectory);
  // A failed allocation already makes the result false, yet every remaining value is still
  // written.
  bool ok = client && uninstall;
  ok &= key.SetString("DisplayIcon", client);
  ok &= key.SetString("DisplayName", "QuarnelBeta");
  // Without the own version both version values are skipped, and the skip does not count as a
  // failure.
  if (const char *version = GetOwnVersion()) {
    ok &= key.SetString("DisplayVersion", version);
    ok &= key.SetString("Version", version);
  }
  ok &= key.SetString("InstallDate", date);
  ok &= key.SetString("InstallLocation", installDirectory);
  ok &= key.SetDword("NoModify", 1);
  ok &= key.SetDword("NoRepair", 1);
  ok &= key.SetString("Publisher", "Quarnel AB");
  ok &= key.SetString("UninstallString", uninstall);
  ok &= key.SetString("URLInfoAbout", QN_WEB_SITE);
  key.Close();
  free(client);
  free(uninstall);
  return ok;
}

bool RegisterUrlProtocol(const char *installDirectory) {
  char *icon = UrlProtocolIcon(installDirectory);
  char *command = UrlProtocolCommand(installDirectory);
  // Each RegistryKey here is a temporary, destroyed at the end of its statement. The SetString
  // results are not checked, so the function returns true whatever happens.
  RegistryKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\QuarnelBeta").SetString("URL Protocol", "");
  if (icon) RegistryKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\QuarnelBeta\\DefaultIcon").SetString("", icon);
  if (command)
    RegistryKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\QuarnelBeta\\shell\\open\\command").SetString("", command);
  free(icon);
  free(command);
  return true;
}
