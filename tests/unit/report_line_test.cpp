/*
 * Checks the installer's half of a result report: the tab-separated line AppendReportLine writes
 * for a WebInstallerResult1Message, the address BuildReportAddress makes of it, and what Send
 * passes to the upload, each against fixed text, so a change to field order or number format shows
 * here. Win32Str is tested for its number formats under both settings of SetHostFormatsInt64 and
 * for its growth step by step. PercentEncode and HexEncode are checked for the characters they
 * write and for staying within the size they are given.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/result_codes.h"
#include "report/log_str.h"
#include "report/number_text.h"
#include "report/percent_encode.h"
#include "report/report_upload.h"
#include "report/result_message.h"

namespace {

// A record with every field set to something that shows its format: large,
// negative and unsigned-looking values, a blank, a tilde and a UTF-8
// character in the name.
void FillRecord(qn::WebInstallerResult1Message *m) {
  m->downloadMs = 1234;
  m->contentLength = 5242880;
  m->downloadRetries = 2;
  m->downloadError = 12029;
  m->installerRunMs = 9876543210LL;
  m->result = kResultDownloadedInstallerFailed;
  m->installerExitCode = 4294967295LL;
  m->closeRequested = 1;
  m->minimised = 1;
  m->cancelConfirmed = 1;
  m->deactivated = 1;
  m->errorShown = 1;
  m->windowX0 = 312;
  m->windowY0 = -5;
  m->windowX = -1200;
  m->windowY = 77;
  m->installerName = "Quarnel Setup~\xC3\xA4_de-1.0.exe";
  m->uid = "3f786850e387550fdab836ed7e6dc881de23001b";
  m->osVersion = "Windows 6 1 7601 2";
}

// FillRecord's 27 fields joined by 26 tabs: the exit code stays 4294967295, the run time keeps all
// its digits, and field 17 is empty.
const char kFilledLine[] =
    "WebInstallerResult\t1\t1234\t5242880\t2\t12029\t9876543210\t55\t4294967295"
    "\t1\t1\t0\t1\t0\t0\t1\t1\t\t0\t0\t312\t-5\t-1200\t77"
    "\tQuarnel Setup~\xC3\xA4_de-1.0.exe\t3f786850e387550fdab836ed7e6dc881de23001b\tWindows 6 1 7601 2";

// The same line percent-encoded: tabs become %09, blanks %20, and the tilde and the name's UTF-8
// bytes lowercase escapes, while letters, digits, '-', '_' and '.' stay.
const char kFilledQuery[] =
    "WebInstallerResult%091%091234%095242880%092%0912029%099876543210%0955%094294967295"
    "%091%091%090%091%090%090%091%091%09%090%090%09312%09-5%09-1200%0977"
    "%09Quarnel%20Setup%7e%c3%a4_de-1.0.exe%093f786850e387550fdab836ed7e6dc881de23001b"
    "%09Windows%206%201%207601%202";

std::string LineOf(const qn::WebInstallerResult1Message &m) {
  qn::Win32Str builder;
  qn::AppendReportLine(m, &builder);
  return builder.Text();
}

}  // namespace

TEST(ReportLine, FilledRecordByteForByte) {
  qn::WebInstallerResult1Message m;
  FillRecord(&m);
  std::string line = LineOf(m);
  EXPECT_EQ(line, kFilledLine);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 26);

  char *address = BuildReportAddress(line.c_str());
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(std::string(address), std::string("https://") + QN_LOG_HOST + "/?m=" + kFilledQuery);
  free(address);
}

// A tab, CR or LF in a text would add fields or end the line early: control
// characters become blanks, long texts come through whole.
TEST(ReportLine, ControlCharactersInTextsBecomeBlanks) {
  qn::WebInstallerResult1Message m;
  FillRecord(&m);
  // 205 characters with a tab in the middle: the tab becomes one blank, and the name is not
  // shortened.
  std::string longName = std::string(100, 'n') + "\t" + std::string(100, 'm') + ".exe";
  // installerName keeps the pointer, so longName must stay alive while the line is built.
  m.installerName = longName.c_str();
  m.uid = "u\r\nid\x01\x7F";
  m.osVersion = "Windows\t6";
  std::string line = LineOf(m);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 26);
  EXPECT_EQ(line.find_first_of("\r\n\x01\x7F"), std::string::npos);
  // Each control byte becomes one blank: CR and LF give two in the uid, and \x01 and DEL two more.
  EXPECT_NE(line.find("\t" + std::string(100, 'n') + " " + std::string(100, 'm') + ".exe\tu  id  \tWindows 6"),
            std::string::npos)
      << line;
}

TEST(ReportLine, FreshRecordsSendZerosAndEmptyTexts) {
  qn::WebInstallerResult1Message fresh;
  // A fresh record writes the name and version 1, zeros, the empty field 17, and three empty texts
  // at the end.
  EXPECT_EQ(LineOf(fresh), "WebInstallerResult\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t\t0\t0\t0\t0\t0\t0\t\t\t");

  // A web-installer run whose address list was invalid: nothing downloaded.
  qn::WebInstallerResult1Message run;
  run.result = kResultPayloadFormat;
  run.installerName = "Setup.exe";
  run.uid = "given-uid";
  // kResultPayloadFormat shows as 4 in field 7, and the empty OS version leaves the line ending in
  // a tab.
  EXPECT_EQ(LineOf(run),
            "WebInstallerResult\t1\t0\t0\t0\t0\t0\t4\t0\t0\t0\t0\t0\t0\t0\t0\t0\t\t0\t0\t0\t0\t0\t0"
            "\tSetup.exe\tgiven-uid\t");
}

TEST(ReportLine, SendHandsTheLineToTheUpload) {
  qn::WebInstallerResult1Message m;
  FillRecord(&m);
  // Send must build the same line as AppendReportLine; the test host keeps the last line given to
  // the upload.
  m.Send();
  ASSERT_NE(HostLastUploadedLine(), nullptr);
  EXPECT_STREQ(HostLastUploadedLine(), kFilledLine);
}

// SetHostFormatsInt64 picks the 64-bit format or the 32-bit fallback, which writes only the low 32
// bits: 4294967296 + 7 gives 7, and 0x80000000 read signed gives -2147483648.
TEST(Win32Str, NumberFormatsFollowTheSystem) {
  struct Case {
    bool formatsInt64;
    void (*add)(qn::LogStr *);
    const char *text;
  } cases[] = {
      {true, [](qn::LogStr *s) { s->AddInt64(INT64_MIN); }, "-9223372036854775808"},
      {true, [](qn::LogStr *s) { s->AddInt64(4294967296LL + 7); }, "4294967303"},
      // "%I64d" is signed also for the unsigned operation.
      {true, [](qn::LogStr *s) { s->AddUInt64(UINT64_MAX); }, "-1"},
      {true, [](qn::LogStr *s) { s->AddUInt64(1ULL << 40); }, "1099511627776"},
      // Before XP SP2: the low 32 bits, "%li" and "%lu".
      {false, [](qn::LogStr *s) { s->AddInt64(4294967296LL + 7); }, "7"},
      {false, [](qn::LogStr *s) { s->AddInt64(-1); }, "-1"},
      {false, [](qn::LogStr *s) { s->AddInt64(0x80000000LL); }, "-2147483648"},
      {false, [](qn::LogStr *s) { s->AddUInt64(UINT64_MAX); }, "4294967295"},
      {false, [](qn::LogStr *s) { s->AddUInt32(4294967295u); }, "4294967295"},
      {true, [](qn::LogStr *s) { s->AddUInt32(4294967295u); }, "4294967295"},
      {true, [](qn::LogStr *s) { s->AddInt32(INT32_MIN); }, "-2147483648"},
      {true, [](qn::LogStr *s) { s->AddDouble(2.5); }, "2.500000"},
      {true, [](qn::LogStr *s) { s->AddString(nullptr); }, ""},
      {true, [](qn::LogStr *s) { s->AddSeparator(); }, "\t"},
  };
  for (const Case &c : cases) {
    SetHostFormatsInt64(c.formatsInt64);
    qn::Win32Str s;
    c.add(&s);
    EXPECT_STREQ(s.Text(), c.text);
  }
  // Restores the 64-bit setting so later tests start from it.
  SetHostFormatsInt64(true);
}

// Capacity starts at 256 and grows whenever the new length reaches it, to twice the old capacity
// or to the new length if that is larger: 100 then 900 reach 1000, more than 512, so the capacity
// becomes 1000.
TEST(Win32Str, GrowsToTwiceOrToTheNeededLength) {
  struct Case {
    std::vector<size_t> pieces;
    int32_t capacity;
  } cases[] = {
      {{255}, 256},         // fits without growing
      {{256}, 512},         // reaching the capacity grows
      {{200, 100}, 512},    // doubling is enough
      {{100, 900}, 1000},   // more than twice: exactly what is needed
      {{300, 1000}, 1300},  // 256 -> 512 -> 1300
      {{300, 300, 500}, 2048},  // 256 -> 512 -> 1024 -> 2048
  };
  for (const Case &c : cases) {
    qn::Win32Str s;
    EXPECT_EQ(s.capacity, 256);
    std::string expected;
    char fill = 'a';
    for (size_t n : c.pieces) {
      std::string piece(n, fill++);
      s.AddString(piece.c_str());
      expected += piece;
    }
    EXPECT_EQ(s.capacity, c.capacity);
    EXPECT_EQ(s.length, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(s.Text()), expected);
  }
}

// Only letters, digits, '-', '_' and '.' pass; every other byte becomes % and two lowercase hex
// digits, and the return value is the length written.
TEST(PercentEncode, KeepsOnlyLettersDigitsDashUnderscoreDot) {
  struct Case {
    const char *text;
    const char *encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.", "AZaz09-_."},
      {"a b\tc", "a%20b%09c"},
      {"~!*'()/?=&%+", "%7e%21%2a%27%28%29%2f%3f%3d%26%25%2b"},
      {"\xC3\xA9\xE2\x82\xAC", "%c3%a9%e2%82%ac"},  // é €
      {"\x7F\x01", "%7f%01"},
  };
  for (const Case &c : cases) {
    char out[kEncodedLineSize];
    size_t n = PercentEncode(c.text, out, sizeof out);
    EXPECT_STREQ(out, c.encoded) << c.text;
    EXPECT_EQ(n, strlen(c.encoded));
  }
}

// In a kEncodedLineSize buffer the output holds at most 4095 characters before its terminator, and
// an escape is written whole or not at all: 4093 letters and ~ would need 4096, so the escape is
// dropped, and nothing after it is written even where it would fit.
TEST(PercentEncode, CutsALongLineAtAWholeEncodedByte) {
  struct Case {
    std::string text;
    size_t length;
  } cases[] = {
      {std::string(4095, 'a'), 4095},                  // exactly fills the buffer
      {std::string(5000, 'a'), 4095},
      {std::string(4092, 'a') + "~", 4095},            // the last escape just fits
      {std::string(4093, 'a') + "~", 4093},            // it would not: dropped whole
      {std::string(4094, 'a') + "~b", 4094},           // nothing after a cut
      {std::string(2000, ' '), 1365 * 3},
  };
  for (const Case &c : cases) {
    char out[kEncodedLineSize + 16];
    // The bytes past kEncodedLineSize, which PercentEncode is not given, are marked so that any
    // write there shows.
    memset(out, 'X', sizeof out);
    size_t n = PercentEncode(c.text.c_str(), out, kEncodedLineSize);
    EXPECT_EQ(n, c.length);
    EXPECT_EQ(strlen(out), c.length);
    for (size_t i = kEncodedLineSize; i < sizeof out; i++) ASSERT_EQ(out[i], 'X') << "written past the buffer";
    // Output ending in anything but the letter a must end in a complete three-character escape.
    if (n >= 3 && out[n - 1] != 'a') EXPECT_EQ(out[n - 3], '%');
  }

  std::string line(3000, '\t');
  char *address = BuildReportAddress(line.c_str());
  ASSERT_NE(address, nullptr);
  // BuildReportAddress cuts the same way: 3000 tabs become 1365 escapes after the prefix.
  EXPECT_EQ(strlen(address), strlen("https://" QN_LOG_HOST "/?m=") + 1365 * 3);
  free(address);
}

// Two lowercase hex digits per byte, high digit first, then a terminator: 20 bytes fill 40
// characters and out[40], leaving out[41] untouched; a length of 0 writes only the terminator.
TEST(HexEncode, WritesLowerCaseDigitsHighFirst) {
  const uint8_t digest[20] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff, 0x10, 0x9a,
                              0x3c, 0x5e, 0x00, 0x00, 0xf0, 0x0f, 0x12, 0x34, 0x56, 0x78};
  char out[41 + 1];
  memset(out, 'X', sizeof out);
  HexEncode(digest, 20, out);
  EXPECT_STREQ(out, "00017f80abcdefff109a3c5e0000f00f12345678");
  EXPECT_EQ(out[41], 'X');
  HexEncode(digest, 0, out);
  EXPECT_STREQ(out, "");
}
