#include "ui/messages.h"

#include <string.h>

#include "ui/message_tables.h"

// Written once by language selection before any other thread exists; read
// without a lock afterwards. Null stands for English: the tables are unpacked
// on first read, not while the program starts.
static const char *const *g_activeMessages = nullptr;

const char *MessageText(int slot) {
  if (slot < 0 || slot >= kMessageSlots) return "";
  const char *const *texts = g_activeMessages ? g_activeMessages : kEnglishMessages;
  return texts[slot];
}

bool LanguageTagOf(const char *installerName, char *tag) {
  tag[0] = 0;
  const char *underscore = strrchr(installerName, '_');
  if (!underscore) return false;
  const char *p = underscore + 1;
  int n = 0;
  while (n < kLanguageTagChars && p[n] && p[n] != '.') {
    tag[n] = p[n];
    n++;
  }
  tag[n] = 0;
  return true;
}

int FindLanguageRow(const char *key) {
  for (int row = 0; row < kLanguageCount; row++) {
    if (strcmp(kLanguageRows[row].key, key) == 0) return row;
  }
  return -1;
}

void SelectLanguageWith(const char *installerName, LocaleLanguageQuery askLocale) {
  char tag[kLanguageTagChars + 1];
  int row = LanguageTagOf(installerName, tag) ? FindLanguageRow(tag) : -1;
  if (row < 0) {
    char locale[kLocaleNameBytes] = {0};
    askLocale(locale);
    locale[kLocaleNameBytes - 1] = 0;
    row = FindLanguageRow(locale);
  }
  g_activeMessages = row >= 0 ? kLanguageRows[row].texts : nullptr;
}
