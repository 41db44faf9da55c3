// What the field-report outputs make of texts a sender chose: escapes and
// cuts between characters, the decoder's view of control characters, the
// keyed uid hash, and the page's truthful rows.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>

#include "common/text.h"
#include "report/percent_encode.h"
#include "reports/report_decode.h"
#include "reports/report_export.h"
#include "reports/report_html.h"
#include "reports/report_summary.h"
#include "reports/report_text.h"

namespace {

bool ValidUtf8(const std::string &text) { return Utf16UnitsNeeded(text.c_str()) >= 0; }

}  // namespace

TEST(ReportText, EscapesWhatCouldSteerATerminalOrReorderText) {
  struct Case {
    const char *text, *shown;
  } cases[] = {
      {"plain \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07"},
      {"a\nb\rc\td\x7f", "a\\x0ab\\x0dc\\x09d\\x7f"},
      {"\xC2\x9B" "2J \xC2\x85", "\\u009b2J \\u0085"},                          // C1: CSI and NEL
      {"pay\xE2\x80\xAE" "exe.exe", "pay\\u202eexe.exe"},                        // right-to-left override
      {"\xE2\x80\xAA\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA9", "\\u202a\\u202d\\u2066\\u2069"},
      // Direction marks, and characters that show as nothing or as a blank.
      {"\xE2\x80\x8F ok \xE2\x81\xA5", "\\u200f ok \\u2065"},
      {"a\xE2\x80\x8E" "b\xD8\x9C" "c", "a\\u200eb\\u061cc"},                       // LRM, ALM
      {"x\xC2\xA0y\xE2\x80\x8B" "z\xE2\x80\xAF", "x\\u00a0y\\u200bz\\u202f"},       // no-break, zero-width
      {"\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0\xEF\xBB\xBF\xC2\xAD", "\\u200c\\u200d\\u2060\\ufeff\\u00ad"},
      {"\xE3\x85\xA4\xF3\xA0\x80\x81", "\\u3164\\U0e0001"},                        // filler, tag
      {"\xE2\x80\x90 \xE2\x80\x94 \xE2\x80\xA6", "\xE2\x80\x90 \xE2\x80\x94 \xE2\x80\xA6"},  // dashes stay
      {"\xff\xC3(\xE0\x80\x80\xED\xA0\x80", "\\xff\\xc3(\\xe0\\x80\\x80\\xed\\xa0\\x80"},  // not UTF-8
  };
  for (const Case &c : cases) EXPECT_EQ(VisibleText(c.text), c.shown) << c.text;
}

// Each wide character is repeated 20 times after 0 to 3 ASCII letters, which shifts where every
// multi-byte sequence starts; a cut that counted bytes instead of characters would split a
// sequence for some offset and fail the UTF-8 check.
TEST(ReportText, CutsOnlyBetweenCharacters) {
  for (const char *wide : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (size_t offset = 0; offset < 4; ++offset) {
      std::string text = std::string(offset, 'x');
      for (int i = 0; i < 20; ++i) text += wide;
      // Columns 0 to 25 cross the text's length of 20 to 23 characters, so both cutting and
      // padding run: for offset 2 and 25 columns, CutText keeps all 22 characters while Column
      // pads to 25.
      for (size_t columns = 0; columns < 26; ++columns) {
        std::string cut = CutText(text, columns), column = Column(text, columns);
        EXPECT_TRUE(ValidUtf8(cut) && ValidUtf8(column)) << offset << " " << columns;
        EXPECT_EQ(CharCount(cut), std::min(columns, CharCount(text)));
        EXPECT_EQ(CharCount(column), columns);
        // Whenever something is dropped, the cut ends in the same three-byte mark, and the count
        // check above keeps it within the columns; at 0 columns the cut is empty and needs no
        // mark.
        if (columns < CharCount(text) && columns > 0) EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
      }
    }
  }
  // Column pads with blanks on the right and measures the escaped text: the one ESC byte becomes
  // four visible characters, which fill the four columns with no padding.
  EXPECT_EQ(Column("ab", 4), "ab  ");
  EXPECT_EQ(Column("\x1b", 4), "\\x1b");
}

// Only C0 control characters and DEL in a text make a report invalid; the second name, with a C1
// control and a direction override, still decodes as valid.
TEST(ReportDecode, ControlCharactersAreTheirOwnReasonAndOtherTextPasses) {
  struct Case {
    const char *name;
    ReportProblem problem;
  } cases[] = {
      {"Setup.exe", kReportValid},
      {"\xC2\x9B" "Setup\xE2\x80\xAE.exe", kReportValid},
      {"\x1b[2JSetup.exe", kProblemControlChar},
      {"a\nb", kProblemControlChar},
      {"a\rb", kProblemControlChar},
      {"a\x7f", kProblemControlChar},
  };
  for (const Case &c : cases) {
    // A 27-field line in the installer's order, with every number 0 and field 17 empty; only the
    // installer name, field 24, changes from case to case.
    std::string fields = "WebInstallerResult\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t\t0\t0\t0\t0\t0\t0\t";
    fields += std::string(c.name) + "\tuid\tWindows 10 0 19045 2";
    char encoded[kEncodedLineSize];
    // Encoded as the installer sends it, so control bytes reach DecodeReport as %xx escapes and
    // are judged after unescaping.
    PercentEncode(fields.c_str(), encoded, sizeof encoded);
    std::string scratch;
    qn::WebInstallerResult1Message m;
    EXPECT_EQ(DecodeReport(encoded, strlen(encoded), &scratch, &m), c.problem) << c.name;
  }
}

// Covers an empty key and uid, a key of exactly 64 bytes (the SHA-1 block size, which HMAC uses as
// it is) and a longer key, which HMAC hashes first; each hash is 40 lowercase hex digits.
TEST(ReportExport, UidHashIsHmacSha1OfTheUid) {
  // Values of HMAC-SHA1 computed apart from this code (and given by every
  // release so far): a uid hash must never change under the same key.
  struct Case {
    std::string key, uid, hash;
  } cases[] = {
      {"release-key", "3f786850e387550fdab836ed7e6dc881de23001b", "d0eb06f4fa755bcca9f511d0f14e913d9371fb05"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
      {std::string(64, 'k'), "machine", "7a80fc840a609dcf2072a86505a47ddebc6a690c"},
      {std::string(65, '\xe4') + "long key", "3f786850e387550fdab836ed7e6dc881de23001b",
       "369c0a1151d761722f20123c3831bb4874621626"},
      {"key-one", "given uid", "8e3d9f4671d66a81a9df5d3f29a9829158e7ae9a"},
  };
  for (const Case &c : cases) EXPECT_EQ(UidHash(c.key, c.uid.c_str()), c.hash) << c.key;
}

// A cell whose text starts with a formula sign gets a leading apostrophe and double quotes, so a
// spreadsheet reads it as text; a comma or quote inside forces quoting with the quote doubled, and
// a plain name stays bare.
TEST(ReportCsv, FormulaCellsAreQuotedAsText) {
  struct Case {
    const char *name, *cell;
  } cases[] = {
      {"=1+1", "\"'=1+1\""},
      {"+cmd|' /C calc'!A0", "\"'+cmd|' /C calc'!A0\""},
      {"-2", "\"'-2\""},
      {"@SUM(1,1)", "\"'@SUM(1,1)\""},
      {"\xEF\xBC\x9DHYPERLINK(1)", "\"'\xEF\xBC\x9DHYPERLINK(1)\""},  // full-width = + - @
      {"\xEF\xBC\x8B" "1", "\"'\xEF\xBC\x8B" "1\""},
      {"\xEF\xBC\x8D" "1", "\"'\xEF\xBC\x8D" "1\""},
      {"\xEF\xBC\xA0" "A1", "\"'\xEF\xBC\xA0" "A1\""},
      {"a=1,\"b\"", "\"a=1,\"\"b\"\"\""},
      {"Setup.exe", "Setup.exe"},
  };
  // Keeping the uid writes the record's empty uid as "" right after the name, which the search
  // pattern uses to pin the cell between its neighbours.
  ExportOptions kept = {true, ""};
  for (const Case &c : cases) {
    qn::WebInstallerResult1Message m;
    m.installerName = c.name;
    std::string record;
    AppendCsvRecord(&record, kept, m, LogTime{false, 0, 0, 0});
    EXPECT_NE(record.find("," + std::string(c.cell) + ",\"\","), std::string::npos) << record;
  }
}

TEST(ReportHtml, EveryDayHasItsPlaceAndFoldedNamesTheirColours) {
  ReportSummary s;
  qn::WebInstallerResult1Message m;
  m.result = 0;
  // first is 2024-03-01, so first + 3 is March 4 and first + 39 is April 9 (March has 31 days);
  // the reports span 40 days, 37 of them without a report.
  int32_t first = DaysFromCivil(2024, 3, 1);
  for (int32_t day : {first, first + 3}) AddReport(&s, m, LogTime{true, day, 0, 0});
  m.result = 55;
  AddReport(&s, m, LogTime{true, first + 39, 0, 0});
  // RowsOverTime gives every day from the first report's to the last's a row, empty ones included;
  // keys are ISO dates, so the map's order is the calendar's.
  std::map<std::string, Tally> rows = RowsOverTime(s);
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows.at("2024-03-02").reports, 0u);
  EXPECT_EQ(rows.at("2024-04-09").reports, 1u);
  std::string page = SummaryHtml(s, "Reports");
  for (int32_t day = first; day < first + 40; ++day) {
    char date[11];
    FormatIsoDate(day, date);
    EXPECT_NE(page.find(std::string(">") + date + "</text>"), std::string::npos) << date;
  }
  // The newest day leads the table; the day with 0 % still has a bar.
  EXPECT_LT(page.find("<td>2024-04-09</td>"), page.find("<td>2024-03-01</td>"));
  // April 9 holds one report, with result 55 and so no success: its bar's title reads 0.0% of 1,
  // and the bar is drawn even at zero.
  EXPECT_NE(page.find("<title>2024-04-09: 0.0% of 1</title>"), std::string::npos);
  // A report without a name counts under "(none)" and is drawn in its code's colour.
  EXPECT_NE(page.find("fill=\"#2e7d32\"><title>(none), result 0: 2"), std::string::npos);
}
