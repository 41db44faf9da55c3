/*
 * Checks language selection and the message tables. The tag comes from the installer's file name,
 * and the locale, asked through an injected query, is the fallback. The tests also cover
 * out-of-range slot reads, the fixed row order, and the rules every translation must keep compared
 * with the English table. The active table is global, so tests identify it by comparing slot
 * pointers and select English again at the end.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "ui/message_tables.h"
#include "ui/messages.h"

namespace {

// Script for FakeLocale: the name it reports, and how many times it was asked, so tests can see
// whether the locale was consulted at all.
const char *g_locale = "";
int g_localeAsked = 0;
void FakeLocale(char *out) {
  g_localeAsked++;
  // strncpy writes at most kLocaleNameBytes and leaves no terminator when the source fills them
  // all; the bounded-buffer test depends on this.
  strncpy(out, g_locale, kLocaleNameBytes);
}

// Compares pointers rather than text, so a table is identified even where a translated slot holds
// the same words as English.
bool IsActive(const char *const *texts) {
  for (int slot = 0; slot < kMessageSlots; slot++)
    if (MessageText(slot) != texts[slot]) return false;
  return true;
}

// The key of the active table, found by comparing every slot's pointer.
std::string ActiveKey() {
  if (IsActive(kEnglishMessages)) return "en";
  for (const LanguageRow &row : kLanguageRows)
    if (IsActive(row.texts)) return row.key;
  // "?" when no table matches in every slot.
  return "?";
}

// Resets the counter before each selection so that it reflects only this call.
std::string Select(const char *name, const char *locale) {
  g_locale = locale;
  g_localeAsked = 0;
  SelectLanguageWith(name, FakeLocale);
  return ActiveKey();
}

// Every '%' with the character after it: the conversions a text holds.
std::vector<std::string> Conversions(const char *s) {
  std::vector<std::string> out;
  // A '%' at the very end is kept on its own instead of reading past the terminator.
  for (const char *p = strchr(s, '%'); p; p = strchr(p + 1, '%')) out.push_back(std::string(p, p[1] ? 2 : 1));
  return out;
}

int Count(const char *s, const char *word) {
  int n = 0;
  // The search resumes one byte after each hit, so overlapping matches are counted too.
  for (const char *p = strstr(s, word); p; p = strstr(p + 1, word)) n++;
  return n;
}

}  // namespace

// The tag is taken after the last underscore, up to the first dot, and cut to 7 characters. It
// picks a row by case-sensitive key. Only when it names no row is the locale asked, and a locale
// that names no row gives English. "en" is no row, so an "en" tag still falls back to the locale.
TEST(SelectLanguage, TagFromTheInstallerNameElseTheLocale) {
  struct Case {
    const char *name;
    const char *locale;
    const char *active;
    bool localeAsked;
  } cases[] = {
      {"Setup_de.exe", "sv", "de", false},
      {"Setup_DE.exe", "fr", "fr", true},  // keys compare with letter case
      {"Setup_DE.exe", "", "en", true},
      {"Setup_es-419.exe", "", "es-419", false},
      {"Setup_zh-Hant.exe", "", "zh-Hant", false},
      {"Setup_pt-BR.exe", "", "pt-BR", false},
      {"Setup_zsm.exe", "", "zsm", false},
      {"a_b_fr-CA.exe", "", "fr-CA", false},  // the last underscore counts
      {"my_setup.v2_fr.exe", "", "fr", false},
      {"Setup_fr.de.exe", "", "fr", false},   // up to the first '.'
      {"Setup_ja", "", "ja", false},          // no '.'
      {"Setup_zh-Hantxyz.exe", "", "zh-Hant", false},  // cut to 7
      {"Setup_es-4199.exe", "it", "it", true},         // es-4199 is no key
      {"Setup_en.exe", "sv", "sv", true},
      {"Setup.exe", "fr", "fr", true},        // French (Canada) locale: "fr"
      {"Setup.exe", "pt", "en", true},
      {"Setup.exe", "zh", "en", true},
      {"Setup.exe", "ms", "en", true},
      {"Setup.exe", "", "en", true},          // failed locale query
      {"Setup_.exe", "", "en", true},         // empty tag
      {"Setup_", "nl", "nl", true},
      {"", "tr", "tr", true},
      {"Setup.exe", "DE", "en", true},
      {"Setup.exe", "el", "el", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Select(c.name, c.locale), c.active) << c.name << " / " << c.locale;
    EXPECT_EQ(g_localeAsked > 0, c.localeAsked) << c.name;
  }
  // Restores English for later tests.
  Select("Setup.exe", "");
}

TEST(SelectLanguage, LocaleTextIsBoundedToItsBuffer) {
  // A query that fills all 16 bytes without a terminator still compares
  // within the buffer.
  EXPECT_EQ(Select("Setup.exe", "deeeeeeeeeeeeeeeeeeeee"), "en");
}

// The tag buffer holds kLanguageTagChars plus a terminator, so "12345678" is cut to "1234567". The
// tag is emptied even when the name has no underscore.
TEST(LanguageTagOf, Tags) {
  struct Case {
    const char *name;
    bool has;
    const char *tag;
  } cases[] = {
      {"Setup.exe", false, ""},       {"Setup_de.exe", true, "de"},
      {"Setup_.exe", true, ""},       {"Setup_", true, ""},
      {"_", true, ""},                {"a_b_c", true, "c"},
      {"x_12345678.exe", true, "1234567"}, {"x_.de", true, ""},
  };
  for (const Case &c : cases) {
    char tag[kLanguageTagChars + 1];
    EXPECT_EQ(LanguageTagOf(c.name, tag), c.has) << c.name;
    EXPECT_STREQ(tag, c.tag) << c.name;
  }
}

// Slots out of range on either side read as empty text instead of being read out of bounds.
TEST(MessageText, ReadsTheActiveTable) {
  Select("Setup_de.exe", "");
  EXPECT_STREQ(MessageText(kMsgCaption), "Quarnel Installer");  // German keeps it
  EXPECT_EQ(MessageText(kMsgAborting), kLanguageRows[0].texts[0]);
  EXPECT_STREQ(MessageText(-1), "");
  EXPECT_STREQ(MessageText(kMessageSlots), "");
  Select("Setup.exe", "");
  EXPECT_EQ(MessageText(kMsgAborting), kEnglishMessages[0]);
}

// Row indexes follow this order. FindLanguageRow returns each key's index, and -1 for English and
// for the empty key.
TEST(MessageTables, RowsInTheFixedOrder) {
  const char *keys[] = {"de", "el", "es", "es-419", "fi", "fr", "fr-CA", "hu", "it", "ja",
                        "nl", "pl", "pt-BR", "ru", "sv", "th", "tr", "zh-Hant", "zsm"};
  ASSERT_EQ(sizeof keys / sizeof keys[0], size_t{kLanguageCount});
  for (int row = 0; row < kLanguageCount; row++) {
    EXPECT_STREQ(kLanguageRows[row].key, keys[row]);
    EXPECT_EQ(FindLanguageRow(keys[row]), row);
  }
  EXPECT_EQ(FindLanguageRow("en"), -1);
  EXPECT_EQ(FindLanguageRow(""), -1);
}

// For each row, every slot must be non-empty valid UTF-8 with the same conversions, name-word
// count, newline count and option words as English. At most two slots may equal the English text.
TEST(MessageTables, EveryLanguageKeepsTheRulesOfTheEnglishTable) {
  for (const LanguageRow &row : kLanguageRows) {
    int translated = 0;
    for (int slot = 0; slot < kMessageSlots; slot++) {
      const char *en = kEnglishMessages[slot];
      const char *text = row.texts[slot];
      std::string where = std::string(row.key) + " slot " + std::to_string(slot);
      ASSERT_NE(text, nullptr) << where;
      EXPECT_GT(strlen(text), 0u) << where;
      EXPECT_GT(Utf16UnitsNeeded(text), 0) << where << ": not valid UTF-8";
      // The same conversions: one %d in the formats, no '%' elsewhere.
      EXPECT_EQ(Conversions(text), Conversions(en)) << where;
      EXPECT_EQ(Count(text, "Quarnel"), Count(en, "Quarnel")) << where;
      EXPECT_EQ(Count(text, "\n"), Count(en, "\n")) << where;
      // Option words are literals that the user types.
      for (const char *word : {"/noautostart", "/oem_referrer", "/program_files", "/mu"})
        EXPECT_EQ(Count(text, word), Count(en, word)) << where << " " << word;
      if (strcmp(text, en) != 0) translated++;
    }
    // A missing data file would silently give an English row.
    EXPECT_GE(translated, kMessageSlots - 2) << row.key;
    // Slots 20 and 21 are appended to the status line after two blanks.
    for (int slot : {kMsgMinutesLeft, kMsgSecondsLeft}) {
      EXPECT_EQ(strncmp(row.texts[slot], "  ", 2), 0) << row.key << " slot " << slot;
      EXPECT_NE(row.texts[slot][2], ' ') << row.key << " slot " << slot;
    }
    const char *memory = row.texts[kMsgOutOfMemoryOrDisk];
    size_t len = strlen(memory);
    // Each row's out-of-memory text must end in two newlines, as the English one does, before the
    // label and code are appended.
    EXPECT_TRUE(len > 2 && strcmp(memory + len - 2, "\n\n") == 0) << row.key;
    // The error code follows slot 8 directly.
    const char *code = row.texts[kMsgErrorCode];
    // The label must end in a space because the digits are appended right after it, for example
    // "Error code: 12".
    EXPECT_EQ(code[strlen(code) - 1], ' ') << row.key;
  }
  // Each of the three countdown formats holds exactly one %d, so every row, having the same
  // conversions, does too.
  for (const std::vector<std::string> &expected :
       {Conversions(kEnglishMessages[kMsgMinutesLeft]), Conversions(kEnglishMessages[kMsgSecondsLeft]),
        Conversions(kEnglishMessages[kMsgDownloadRetryIn])})
    EXPECT_EQ(expected, std::vector<std::string>{"%d"});
}

// German reuses the English caption and the English error-code label.
TEST(MessageTables, GermanKeepsErrorCodeAndCaptionInEnglish) {
  const LanguageRow &de = kLanguageRows[FindLanguageRow("de")];
  EXPECT_STREQ(de.texts[kMsgErrorCode], kEnglishMessages[kMsgErrorCode]);
  EXPECT_STREQ(de.texts[kMsgCaption], kEnglishMessages[kMsgCaption]);
  EXPECT_STREQ(kEnglishMessages[kMsgCaption], "Quarnel Installer");
  EXPECT_STREQ(kEnglishMessages[kMsgErrorCode], "Error code: ");
}
