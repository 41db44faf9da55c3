// The portable number and message formatting against the system's wsprintfA,
// which the report line and the status line stand in for: the texts must be
// identical.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "report/log_str.h"
#include "report/number_text.h"
#include "ui/message_tables.h"
#include "ui/messages.h"
#include "ui/status_text_format.h"

TEST(ReportFormat, NumbersAsTheSystemFormatsThem) {
  // Wine's default personality is Windows 7: "%I64d" is available.
  ASSERT_TRUE(SystemFormatsInt64());
  struct Case {
    void (*add)(qn::LogStr *);
    const char *text;
  } cases[] = {
      {[](qn::LogStr *s) { s->AddInt64(INT64_MIN); }, "-9223372036854775808"},
      {[](qn::LogStr *s) { s->AddInt64(9876543210LL); }, "9876543210"},
      {[](qn::LogStr *s) { s->AddUInt64(UINT64_MAX); }, "-1"},
      {[](qn::LogStr *s) { s->AddUInt32(4294967295u); }, "4294967295"},
      {[](qn::LogStr *s) { s->AddInt32(INT32_MIN); }, "-2147483648"},
      {[](qn::LogStr *s) { s->AddDouble(2.5); }, "2.500000"},
  };
  for (const Case &c : cases) {
    qn::Win32Str s;
    c.add(&s);
    EXPECT_STREQ(s.Text(), c.text);
  }
}

TEST(ReportFormat, MessageFormatsAsWsprintf) {
  const int slots[] = {kMsgMinutesLeft, kMsgSecondsLeft, kMsgDownloadRetryIn};
  const int values[] = {0, 1, 59, 71582788, 2147483647, -7};
  for (int row = -1; row < kLanguageCount; row++) {
    const char *const *texts = row < 0 ? kEnglishMessages : kLanguageRows[row].texts;
    for (int slot : slots) {
      for (int value : values) {
        char system[1100];
        wsprintfA(system, texts[slot], value);
        char ours[256];
        BoundedText t = StartBoundedText(ours, sizeof ours);
        AppendFormattedNumber(&t, texts[slot], value);
        EXPECT_STREQ(ours, system) << (row < 0 ? "en" : kLanguageRows[row].key) << " slot " << slot;
      }
    }
  }
}
