// The localised message tables: English and 19 language rows of 26 slots.
// The build packs their texts (the data files in src/ui/lang) into one LZMA
// stream; the first read of either table unpacks it, once, into static
// storage, so every later read returns the same pointers. The first read
// happens on the main thread before any other thread exists (language
// selection or the invalid-arguments box).
#pragma once

enum { kMessageSlots = 26, kLanguageCount = 19 };

struct LanguageRow {
  const char *key;  // ASCII, compared exactly
  const char *texts[kMessageSlots];
};

// The tables read as arrays: kEnglishMessages[slot], kLanguageRows[row], and
// a range-for over kLanguageRows.
struct EnglishMessageTable {
  operator const char *const *() const;
};
struct LanguageRowTable {
  operator const LanguageRow *() const;
  const LanguageRow *begin() const { return *this; }
  const LanguageRow *end() const { return begin() + kLanguageCount; }
};

extern const EnglishMessageTable kEnglishMessages;
extern const LanguageRowTable kLanguageRows;

