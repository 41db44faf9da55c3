/*
 * Tests the progress window's text and bar. ComposeStatusText picks a message for the download
 * state (installing, downloading with an optional time left, retry countdown, aborting) in the
 * selected language; it is checked here in English and Japanese, together with the counted texts
 * of several language rows. MarqueeWanted and ProgressBarPosition decide how the bar is drawn. The
 * bounded formatter that builds these texts replaces one %d and cuts only at whole UTF-8
 * characters. The language selection is shared, so each test selects one with SelectLanguageWith
 * before composing, and the Japanese test switches back to English when it is done.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "ui/message_tables.h"
#include "ui/messages.h"
#include "ui/status_text.h"
#include "ui/status_text_format.h"

namespace {

DownloadProgressRecord Progress(uint32_t done, uint32_t total, bool downloading, uint32_t countdown) {
  // Fields in order: bytes done, total, the downloading flag, and the retry countdown.
  DownloadProgressRecord p = {done, total, downloading, countdown};
  return p;
}

std::string Status(const DownloadProgressRecord &p, bool abort, uint32_t seconds) {
  char out[kStatusTextSize];
  ComposeStatusText(p, abort, seconds, out);
  return out;
}

// Leaves the locale empty, so in these tests the file name passed alongside it decides the
// language.
void NoLocale(char *out) { out[0] = 0; }

// The message format with its one "%d" replaced, done here independently of
// the formatter under test.
std::string WithNumber(const char *format, int value) {
  std::string text = format;
  size_t at = text.find("%d");
  // Only the first "%d" is replaced; a format without one comes back unchanged.
  return at == std::string::npos ? text : text.replace(at, 2, std::to_string(value));
}

struct StatusCase {
  DownloadProgressRecord progress;
  bool abort;
  uint32_t seconds;
  const char *text;
};

void CheckStatusCases(const StatusCase *cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const StatusCase &c = cases[i];
    EXPECT_EQ(Status(c.progress, c.abort, c.seconds), c.text) << "case " << i;
  }
}

}  // namespace

TEST(StatusText, EveryStateInEnglish) {
  SelectLanguageWith("QuarnelSetup.exe", NoLocale);
  const StatusCase cases[] = {
      {Progress(0, 0, false, 0), false, 0, "Installing Quarnel..."},
      {Progress(0, 0, false, 0), false, 75, "Installing Quarnel..."},
      {Progress(10, 0, true, 0), false, 0, "Downloading Quarnel..."},  // no content length
      {Progress(10, 1000, true, 0), false, 0, "Downloading Quarnel..."},
      {Progress(10, 1000, true, 0), false, 1, "Downloading Quarnel...  1 second(s) left"},
      {Progress(10, 1000, true, 0), false, 59, "Downloading Quarnel...  59 second(s) left"},
      {Progress(10, 1000, true, 0), false, 60, "Downloading Quarnel...  about 1 minute(s) left"},
      {Progress(10, 1000, true, 0), false, 89, "Downloading Quarnel...  about 1 minute(s) left"},
      {Progress(10, 1000, true, 0), false, 90, "Downloading Quarnel...  about 2 minute(s) left"},
      {Progress(10, 1000, true, 0), false, 3629, "Downloading Quarnel...  about 60 minute(s) left"},
      {Progress(10, 1000, true, 0), false, 0xFFFFFFFFu,
       "Downloading Quarnel...  about 71582788 minute(s) left"},
      {Progress(0, 0, false, 10), false, 0, "Unable to download Quarnel... will try again in 10 second(s)"},
      {Progress(0, 0, false, 1), false, 40, "Unable to download Quarnel... will try again in 1 second(s)"},
      {Progress(0, 0, false, 0), true, 0, "Aborting..."},
      {Progress(10, 1000, true, 5), true, 30, "Aborting..."},
  };
  CheckStatusCases(cases, sizeof cases / sizeof cases[0]);
}

TEST(StatusText, EveryStateInJapanese) {
  // Multi-byte text with the number inside the sentence.
  int row = FindLanguageRow("ja");
  ASSERT_GE(row, 0);
  const char *const *ja = kLanguageRows[row].texts;
  SelectLanguageWith("QuarnelSetup_ja.exe", NoLocale);
  std::string downloading = ja[kMsgDownloading];
  struct {
    DownloadProgressRecord progress;
    bool abort;
    uint32_t seconds;
    std::string text;
  } cases[] = {
      {Progress(0, 0, false, 0), false, 0, ja[kMsgInstalling]},
      {Progress(10, 0, true, 0), false, 0, downloading},
      {Progress(10, 1000, true, 0), false, 59, downloading + WithNumber(ja[kMsgSecondsLeft], 59)},
      {Progress(10, 1000, true, 0), false, 89, downloading + WithNumber(ja[kMsgMinutesLeft], 1)},
      {Progress(10, 1000, true, 0), false, 90, downloading + WithNumber(ja[kMsgMinutesLeft], 2)},
      {Progress(0, 0, false, 10), false, 0, WithNumber(ja[kMsgDownloadRetryIn], 10)},
      {Progress(10, 1000, true, 3), true, 30, ja[kMsgAborting]},
  };
  for (const auto &c : cases) EXPECT_EQ(Status(c.progress, c.abort, c.seconds), c.text);
  // The English seconds text puts its "%d" at offset 2, after two spaces; the Japanese one places
  // it elsewhere.
  EXPECT_NE(std::string(ja[kMsgSecondsLeft]).find("%d"), 2u);  // the number is not where English has it
  // Restores English so the shared selection does not leak into later tests.
  SelectLanguageWith("QuarnelSetup.exe", NoLocale);
}

// The counted texts read right for 1 as for more: Greek, Polish and Russian
// say "time left: N unit" with an abbreviated unit instead of plural words
// ("απομένουν περίπου 1 λεπτά" reads wrong).
TEST(StatusText, CountedTextsReadRightForOne) {
  struct Case {
    const char *language;
    int slot;
    const char *text;
  } cases[] = {
      {"el", kMsgMinutesLeft, "  \xCF\x85\xCF\x80\xCF\x8C\xCE\xBB\xCE\xBF\xCE\xB9\xCF\x80\xCE\xBF "
                              "\xCF\x87\xCF\x81\xCF\x8C\xCE\xBD\xCE\xBF\xCF\x85: \xCF\x80\xCE\xB5\xCF\x81"
                              "\xCE\xAF\xCF\x80\xCE\xBF\xCF\x85 1 \xCE\xBB\xCE\xB5\xCF\x80."},
      {"el", kMsgSecondsLeft, "  \xCF\x85\xCF\x80\xCF\x8C\xCE\xBB\xCE\xBF\xCE\xB9\xCF\x80\xCE\xBF "
                              "\xCF\x87\xCF\x81\xCF\x8C\xCE\xBD\xCE\xBF\xCF\x85: 1 \xCE\xB4\xCE\xB5\xCF\x85\xCF\x84."},
      {"pl", kMsgMinutesLeft, "  pozosta\xC5\x82y czas: oko\xC5\x82o 1 min"},
      {"ru", kMsgSecondsLeft, "  \xD0\xBE\xD1\x81\xD1\x82\xD0\xB0\xD0\xB2\xD1\x88\xD0\xB5\xD0\xB5\xD1\x81\xD1\x8F "
                              "\xD0\xB2\xD1\x80\xD0\xB5\xD0\xBC\xD1\x8F: 1 \xD1\x81\xD0\xB5\xD0\xBA."},
  };
  for (const Case &c : cases) {
    int row = FindLanguageRow(c.language);
    ASSERT_GE(row, 0) << c.language;
    EXPECT_EQ(WithNumber(kLanguageRows[row].texts[c.slot], 1), c.text) << c.language << " " << c.slot;
  }
  int el = FindLanguageRow("el");
  std::string retry = WithNumber(kLanguageRows[el].texts[kMsgDownloadRetryIn], 1);
  // The last 12 bytes are compared: a space, "1", a space and the abbreviated unit with its dot.
  EXPECT_EQ(retry.substr(retry.size() - 12), " 1 \xCE\xB4\xCE\xB5\xCF\x85\xCF\x84.");
}

TEST(StatusText, BarFollowsTheDownloadingFlagAndTheTotal) {
  struct Case {
    DownloadProgressRecord progress;
    bool marquee;
  } marquee[] = {
      {Progress(0, 0, false, 0), true},      // installing
      {Progress(5, 0, true, 0), true},       // no content length
      {Progress(5, 100, true, 0), false},
      {Progress(5, 100, false, 3), true},    // waiting for a retry
  };
  for (const Case &c : marquee) EXPECT_EQ(MarqueeWanted(c.progress), c.marquee);

  struct Position {
    uint32_t done, total;
    int percent;
  } positions[] = {
      {50, 99, 0},  // a total below 100 shows 0
      {0, 100, 0},
      {50, 100, 50},
      {100, 100, 100},
      {250, 100, 100},  // clamped
      {999999, 1000000, 99},
      {1000000, 1000000, 100},
      {199, 299, 99},  // 199 / (299 / 100) = 99
      {1, 0x80000000u, 0},  // 2 GiB or more counts as below 100
      {0x80000000u, 1000, 0},  // negative as a signed number
  };
  // 999999 / 10000 gives 99, so the bar reaches 100 only at the full total.
  for (const Position &p : positions) EXPECT_EQ(ProgressBarPosition(p.done, p.total), p.percent) << p.done << "/" << p.total;
}

TEST(StatusTextFormat, CutsBeforeAWholeCharacterAndNeverPastTheBuffer) {
  struct Case {
    // The cap includes the terminator: "abc%d" with cap 6 leaves 5 bytes, "abc12".
    const char *format;
    int value;
    size_t cap;
    const char *text;
  } cases[] = {
      {"in %d s", 10, 64, "in 10 s"},
      {"%d", -2147483647 - 1, 64, "-2147483648"},
      {"100%% of %d", 7, 64, "100% of 7"},
      {"%d%%", 3, 64, "3%"},
      {"a %s b", 1, 64, "a %s b"},  // no other conversion is interpreted
      {"abc%d", 12345, 6, "abc12"},
      {"ab\xC3\xA9%d", 1, 4, "ab"},  // é would be split: dropped whole
      {"ab\xC3\xA9%d", 1, 5, "ab\xC3\xA9"},
      {"\xE0\xB8\x81\xE0\xB8\x82", 0, 6, "\xE0\xB8\x81"},  // Thai
  };
  for (const Case &c : cases) {
    char out[80];
    // Prefilled with 'X', so the loop below shows that nothing was written at or after the cap.
    memset(out, 'X', sizeof out);
    BoundedText t = StartBoundedText(out, c.cap);
    AppendFormattedNumber(&t, c.format, c.value);
    EXPECT_STREQ(out, c.text) << c.format;
    EXPECT_EQ(t.length, strlen(c.text));
    for (size_t i = c.cap; i < sizeof out; i++) ASSERT_EQ(out[i], 'X');
  }

  // A long text fills the buffer and later appends add nothing, even when
  // they would fit where a character was dropped.
  char out[16];
  BoundedText t = StartBoundedText(out, sizeof out);
  AppendText(&t, "0123456789abcdefghij");
  // Once a cut has happened the text stays closed: even "x", which would fit in the last byte, is
  // not added.
  AppendText(&t, "x");
  EXPECT_STREQ(out, "0123456789abcde");
  // A 16-byte buffer holds 15 characters and the terminator.
  EXPECT_EQ(t.length, 15u);
  EXPECT_TRUE(t.cut);
}
