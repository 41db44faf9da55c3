/*
 * Runs language selection with the user default locale's ISO 639 name, or an empty name when the
 * query fails.
 */
#include <windows.h>

#include "ui/messages.h"

static void UserLocaleLanguage(char *out) {
  if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, out, kLocaleNameBytes)) out[0] = 0;
}

void SelectLanguage(const char *installerName) { SelectLanguageWith(installerName, UserLocaleLanguage); }
