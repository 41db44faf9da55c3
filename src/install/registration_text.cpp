/*
 * Builds the registry value texts: each quotes the path of a file in the install directory and
 * appends a fixed tail. FormatInstallDate writes the date as fixed-width digits.
 */
#include <stdlib.h>

#include "common/paths.h"
#include "common/text.h"
#include "install/registration.h"

const char kUninstallKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuarnelBeta";

// The quoted path of a file in the install directory followed by tail.
static char *QuotedFileThen(const char *installDirectory, const char *file, const char *tail) {
  char *path = JoinPath(installDirectory, file);
  if (!path) return nullptr;
  char *text = ConcatStrings(4, "\"", path, "\"", tail);
  free(path);
  return text;
}

char *UninstallCommand(const char *installDirectory) {
  return QuotedFileThen(installDirectory, "QuarnelBeta.exe", " /uninstall");
}

char *UrlProtocolIcon(const char *installDirectory) {
  return QuotedFileThen(installDirectory, "QuarnelBetaLauncher.exe", ",0");
}

char *UrlProtocolCommand(const char *installDirectory) {
  return QuotedFileThen(installDirectory, "QuarnelBetaLauncher.exe", " /uri %1");
}

// Writes exactly count digits from the right, so the leading places get zeros: 7 with count 2
// gives "07". FormatInstallDate clamps each value first so that it fits its width.
static void PutDigits(int value, int count, char *out) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

static int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void FormatInstallDate(int year, int month, int day, char out[9]) {
  PutDigits(Clamp(year, 0, 9999), 4, out);
  PutDigits(Clamp(month, 0, 99), 2, out + 4);
  PutDigits(Clamp(day, 0, 99), 2, out + 6);
  out[8] = 0;
}
