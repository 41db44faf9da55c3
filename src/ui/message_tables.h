// The localised message tables: English and 19 language rows of 25 slots.
// Generated at build time from the data files in src/ui/lang.
#pragma once

enum { kMessageSlots = 25, kLanguageCount = 19 };

struct LanguageRow {
  const char *key;  // ASCII, compared exactly
  const char *texts[kMessageSlots];
};

extern const char *const kEnglishMessages[kMessageSlots];
extern const LanguageRow kLanguageRows[kLanguageCount];
