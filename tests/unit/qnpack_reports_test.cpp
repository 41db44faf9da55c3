// The release tool's reader of result reports: access-log lines, the decoded
// record against the installer's own writer, hostile input, the reader of
// plain and gzip files, and the summary's arithmetic.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "options.h"
#include "reports/access_log.h"
#include "common/exit_code_text.h"
#include "common/result_codes.h"
#include "reports/log_input.h"
#include "report/log_str.h"
#include "report/percent_encode.h"
#include "report/report_fields.h"
#include "reports/report_decode.h"
#include "reports/report_export.h"
#include "reports/report_html.h"
#include "reports/report_summary.h"
#include "reports/reports_command.h"

namespace {

// The message both the installer's writer and the decoder fill.
typedef qn::WebInstallerResult1Message Record;

// Values that test the line's formats: a run time past 32 bits, an exit code of 4294967295 held in
// 64 bits, negative window coordinates, and a name with a blank, a tilde and a UTF-8 character.
Record SampleRecord() {
  Record m;
  m.downloadMs = 8123;
  m.contentLength = 31457280;
  m.downloadRetries = 1;
  m.downloadError = 0;
  m.installerRunMs = 9876543210LL;
  m.result = kResultDownloadedInstallerFailed;
  m.installerExitCode = 4294967295LL;
  m.closeRequested = 1;
  m.cancelConfirmed = 1;
  m.deactivated = 1;
  m.errorShown = 1;
  m.dockedToCorner = 0;
  m.windowX0 = 312;
  m.windowY0 = -5;
  m.windowX = -1200;
  m.windowY = 77;
  m.installerName = "Quarnel Setup~\xC3\xA4_de.exe";
  m.uid = "3f786850e387550fdab836ed7e6dc881de23001b";
  m.osVersion = "Windows 6 1 7601 2";
  return m;
}

// The query value exactly as the installer sends it.
std::string Encoded(const Record &m) {
  // Builds the line with the installer's own AppendReportLine, so the decoder is checked against
  // what the writer produces, not a copy typed into the test.
  qn::Win32Str line;
  qn::AppendReportLine(m, &line);
  char out[kEncodedLineSize];
  PercentEncode(line.Text(), out, sizeof out);
  return out;
}

// Encodes any line, including ones the installer would never write.
std::string Encoded(const std::string &line) {
  char out[kEncodedLineSize];
  PercentEncode(line.c_str(), out, sizeof out);
  return out;
}

std::string LineOf(const Record &m) {
  qn::Win32Str line;
  qn::AppendReportLine(m, &line);
  return line.Text();
}

// The line of SampleRecord with field i (from 0) replaced by value.
std::string WithField(int i, const std::string &value) {
  // Skips i tabs to find where field i starts; for i = 2 that passes the name and version and
  // replaces the download time, 8123. The last field has no tab after it, so nothing follows the
  // value.
  std::string line = LineOf(SampleRecord());
  size_t start = 0;
  for (int f = 0; f < i; ++f) start = line.find('\t', start) + 1;
  size_t end = line.find('\t', start);
  return line.substr(0, start) + value + (end == std::string::npos ? "" : line.substr(end));
}

// The texts of *m point into the scratch line until the next call.
ReportProblem Decode(const std::string &query, Record *m) {
  // One static buffer serves every call, so a decoded record's texts change on the next Decode and
  // must be compared before it.
  static std::string scratch;
  return DecodeReport(query.data(), query.size(), &scratch, m);
}

std::string Access(const std::string &target, const std::string &time = "05/Mar/2024:14:02:11 +0100") {
  // A combined-format access line: client, bracketed time, quoted request, status, size, referrer
  // and user agent.
  return "203.0.113.9 - - [" + time + "] \"GET " + target + " HTTP/1.1\" 200 2 \"-\" \"QuarnelBetaInstaller/1.0\"";
}

}  // namespace

// A report is a GET whose path is the root, with or without scheme and host, with m among any
// query parameters; another method, path or parameter name makes another request. A bad day, month
// name or missing offset gives kLogBadTime, and a line missing the client, the bracketed time or
// the request's closing quote is not an access log.
TEST(ReportLogLine, FindsTheReportInEachFormat) {
  const std::string q = Encoded(SampleRecord());
  struct Case {
    std::string line;
    LogLineKind kind;
    bool timed;
  } cases[] = {
      {"203.0.113.9 - - [05/Mar/2024:14:02:11 +0100] \"GET /?m=" + q + " HTTP/1.1\" 200 2", kLogReport, true},
      {Access("/?m=" + q), kLogReport, true},
      {Access("/?m=" + q) + "\r", kLogReport, true},
      {Access("https://log.quarnel.example/?m=" + q), kLogReport, true},
      {Access("/?x=1&m=" + q + "&y=2"), kLogReport, true},
      {"m=" + q, kLogReport, false},
      {Access("/favicon.ico"), kLogOtherRequest, true},
      {Access("http://log.quarnel.example"), kLogOtherRequest, true},
      {Access("http://"), kLogOtherRequest, true},
      {Access("/download?m=" + q), kLogOtherRequest, true},
      {Access("/?mm=" + q), kLogOtherRequest, true},
      {"203.0.113.9 - - [05/Mar/2024:14:02:11 +0100] \"POST /?m=" + q + " HTTP/1.1\" 200 2", kLogOtherRequest, true},
      {"203.0.113.9 - - [05/Mar/2024:14:02:11 +0100] \"GET /a\\\"b HTTP/1.1\" 404 0", kLogOtherRequest, true},
      {"203.0.113.9 - - [05/Mar/2024:14:02:11 +0100] \"-\" 400 0", kLogOtherRequest, true},
      {Access("/?m=" + q, "31/Feb/2024:14:02:11 +0100"), kLogBadTime, true},
      {Access("/?m=" + q, "05/Mrz/2024:14:02:11 +0100"), kLogBadTime, true},
      {Access("/?m=" + q, "05/Mar/2024:14:02:11"), kLogBadTime, true},
      {"GET /?m=" + q, kLogNotAccessLog, false},
      {"[05/Mar/2024:14:02:11 +0100] \"GET /?m=x HTTP/1.1\" 200 2", kLogNotAccessLog, false},
      {"203.0.113.9 - - [05/Mar/2024:14:02:11 +0100] \"GET /?m=x HTTP/1.1 200 2", kLogNotAccessLog, false},
      {"", kLogNotAccessLog, false},
  };
  for (const Case &c : cases) {
    LogLine l = ParseLogLine(c.line.data(), c.line.size());
    EXPECT_EQ(l.kind, c.kind) << c.line;
    // The query must come back exactly as encoded: not unescaped, and without the trailing CR or
    // the other parameters.
    if (c.kind == kLogReport) EXPECT_EQ(std::string(l.query, l.queryLength), q) << c.line;
    if (c.kind == kLogReport || c.kind == kLogOtherRequest) EXPECT_EQ(l.time.known, c.timed) << c.line;
  }
  // FormatIsoTime keeps the logged local clock and its offset rather than converting to UTC.
  std::string line = Access("/?m=" + q, "29/Feb/2024:23:59:60 -0230");
  LogLine l = ParseLogLine(line.data(), line.size());
  char iso[26];
  FormatIsoTime(l.time, iso);
  EXPECT_STREQ(iso, "2024-02-29T23:59:59-02:30");  // a leap second counts as the second before
}

TEST(ReportDecode, GivesBackEveryFieldTheInstallerWrote) {
  Record sent = SampleRecord();
  Record empty;  // a report of a run that never downloaded: zeros and empty texts
  empty.result = kResultPayloadFormat;
  for (const Record &m : {sent, empty}) {
    Record got;
    ASSERT_EQ(Decode(Encoded(m), &got), kReportValid);
    // kReportFields drives the check, so every field in the table is compared: texts by content,
    // since got's pointers point into the scratch line, and numbers through ReportFieldNumber
    // whatever their type.
    for (const qn::ReportField &f : qn::kReportFields) {
      if (f.kind == qn::kReportText) EXPECT_STREQ(got.*f.text, m.*f.text) << f.name;
      else EXPECT_EQ(qn::ReportFieldNumber(got, f), qn::ReportFieldNumber(m, f)) << f.name;
    }
    // Writing the decoded record again must give the same line, so decoding loses nothing the
    // writer puts in.
    EXPECT_EQ(LineOf(got), LineOf(m));
  }
  // Upper-case escapes and unescaped safe bytes (as a proxy may rewrite them) decode too.
  Record got;
  std::string upper = Encoded(sent);
  // Each '%' in the encoded text starts a full escape, so i + 2 stays in range; both hex digits
  // are raised to upper case.
  for (size_t i = upper.find('%'); i != std::string::npos; i = upper.find('%', i + 1)) {
    upper[i + 1] = static_cast<char>(toupper(upper[i + 1]));
    upper[i + 2] = static_cast<char>(toupper(upper[i + 2]));
  }
  EXPECT_EQ(Decode(upper, &got), kReportValid);
  EXPECT_STREQ(got.installerName, sent.installerName);
}

// Each case breaks one rule, and the results show an order: a first field of Other\t1 makes 28
// fields yet reports the name, so the name is judged before the count, and an empty query fails on
// the name too. A query of kEncodedLineSize bytes is longer than any encoded line, which ends at
// kEncodedLineSize - 1.
TEST(ReportDecode, RefusesWhatTheInstallerNeverSends) {
  std::string good = LineOf(SampleRecord());
  // Numbers must be plain decimal: only a leading minus, and no plus, blank, leading zero, -0,
  // fraction or empty field. Version 4294967297 is out of range rather than a wrong version,
  // though its low 32 bits are 1; field 9 takes 0 to 255, and fields 13 and 17 are reserved.
  struct Case {
    std::string query;
    ReportProblem problem;
  } cases[] = {
      {Encoded(good) + "%", kProblemBadEscape},
      {Encoded(good) + "%4", kProblemBadEscape},
      {"WebInstallerResult%g91", kProblemBadEscape},
      {"%%%", kProblemBadEscape},
      {Encoded(WithField(24, "a")) + "%00b", kProblemZeroByte},
      {std::string("WebInstallerResult%09\0%091", 26), kProblemZeroByte},  // a raw zero byte
      {Encoded(good.substr(0, good.rfind('\t'))), kProblemFieldCount},        // 26 fields
      {Encoded(good + "\tx"), kProblemFieldCount},                            // 28
      {Encoded(good + "\tx\ty"), kProblemFieldCount},                         // 29
      {"", kProblemName},
      {Encoded(WithField(0, "WebInstallerResult2")), kProblemName},
      {Encoded(WithField(0, "Other\t1")), kProblemName},
      {Encoded(WithField(1, "2")), kProblemVersion},
      {Encoded(WithField(2, "12a")), kProblemNotNumber},
      {Encoded(WithField(2, "")), kProblemNotNumber},
      {Encoded(WithField(2, "+5")), kProblemNotNumber},
      {Encoded(WithField(2, " 5")), kProblemNotNumber},
      {Encoded(WithField(2, "007")), kProblemNotNumber},
      {Encoded(WithField(2, "-0")), kProblemNotNumber},
      {Encoded(WithField(2, "-")), kProblemNotNumber},
      {Encoded(WithField(2, "1.5")), kProblemNotNumber},
      {Encoded(WithField(2, "9223372036854775808")), kProblemOutOfRange},
      {Encoded(WithField(2, "99999999999999999999999")), kProblemOutOfRange},
      {Encoded(WithField(1, "4294967297")), kProblemOutOfRange},
      {Encoded(WithField(9, "256")), kProblemOutOfRange},
      {Encoded(WithField(9, "-1")), kProblemOutOfRange},
      {Encoded(WithField(13, "1")), kProblemReservedSet},
      {Encoded(WithField(17, "x")), kProblemReservedSet},
      {Encoded(WithField(24, "\xff\xfe")), kProblemNotUtf8},
      {Encoded(WithField(26, "\xed\xa0\x80")), kProblemNotUtf8},  // a UTF-16 surrogate
      {std::string(kEncodedLineSize, 'a'), kProblemTooLong},
  };
  for (const Case &c : cases) {
    Record m;
    EXPECT_EQ(Decode(c.query, &m), c.problem) << c.query;
  }
  // The extremes of each type pass.
  for (const auto &field : std::vector<std::pair<int, std::string>>{
           {2, "-9223372036854775808"}, {2, "9223372036854775807"}, {9, "255"}, {24, ""}}) {
    Record m;
    EXPECT_EQ(Decode(Encoded(WithField(field.first, field.second)), &m), kReportValid) << field.second;
  }
}

// Lines longer than kMaxLogLine come back flagged tooLong in place of their text, while one of
// exactly kMaxLogLine passes whole; a trailing CR, a zero byte and a last line without a newline
// are kept, and plain and gzip files must give the same sequence.
TEST(ReportLogInput, PlainAndGzipGiveTheSameLinesAndPassOverLongOnes) {
  std::string huge(10 * 1024 * 1024, 'x');
  static const char kBinary[] = "m=\x01\x02\xff\x00\x80 \x1b[2J";
  std::string binary(kBinary, sizeof kBinary - 1);
  std::vector<std::string> lines = {"first", huge, binary, "", "after\r", std::string(kMaxLogLine, 'y'),
                                    std::string(kMaxLogLine + 1, 'z'), "last without an end"};
  std::string text;
  // Newlines join the lines, so the last one ends without one.
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  std::string dir = ::testing::TempDir();
  std::string plain = dir + "/reports_plain.log", packed = dir + "/reports_packed.log.gz";
  FILE *f = fopen(plain.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  gzFile gz = gzopen(packed.c_str(), "wb");
  ASSERT_TRUE(gz);
  // gzwrite takes an unsigned length; the text of about 10 MiB fits.
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);

  for (const std::string &path : {plain, packed}) {
    LogInput in;
    std::string error;
    ASSERT_TRUE(OpenLogInput(path, &in, &error)) << error;
    std::vector<std::string> got;
    const char *line;
    size_t n;
    bool tooLong;
    while (NextLogLine(&in, &line, &n, &tooLong)) got.push_back(tooLong ? "(too long)" : std::string(line, n));
    // failed stays false when the input simply ends.
    EXPECT_FALSE(in.failed);
    CloseLogInput(&in);
    std::vector<std::string> expected = lines;
    expected[1] = "(too long)";
    expected[6] = "(too long)";
    ASSERT_EQ(got.size(), expected.size()) << path;
    // EXPECT_TRUE on == keeps a mismatch from printing megabytes of line; the message gives the
    // size instead.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << path << " line " << i + 1 << " of " << got[i].size() << " bytes";
  }
}

// Cutting the compressed file in half leaves a stream that ends mid-data: NextLogLine hands out
// the lines it could inflate, then stops with failed set instead of a clean end.
TEST(ReportLogInput, DamagedGzipEndsTheFileAfterTheLinesBeforeIt) {
  std::string path = ::testing::TempDir() + "/reports_damaged.log.gz";
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_TRUE(gz);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
  // The file is opened only to learn its size; truncate then shortens it by path.
  FILE *f = fopen(path.c_str(), "r+b");
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  ASSERT_EQ(truncate(path.c_str(), size / 2), 0);
  fclose(f);
  LogInput in;
  std::string error;
  ASSERT_TRUE(OpenLogInput(path, &in, &error));
  const char *line;
  size_t n;
  bool tooLong;
  uint64_t count = 0;
  while (NextLogLine(&in, &line, &n, &tooLong)) ++count;
  EXPECT_TRUE(in.failed);
  EXPECT_GT(count, 0u);
  EXPECT_LT(count, 20000u);
  CloseLogInput(&in);
}

// The first line and the bare m= line are reports sharing one uid, so one machine, and only the
// first has result 0, a success. The 29-field, %zz and lots lines count under their problems, the
// binary line as not an access log, the last call as too long; other requests count apart, so
// Invalid() is 5.
TEST(ReportRun, CountsEveryInvalidLineByReasonAndKeepsGoing) {
  CommandLine line;
  std::string error;
  const char *args[] = {"qnpack", "reports", "x.log"};
  ASSERT_TRUE(ParseCommandLine(3, args, &line, &error)) << error;
  ReportsOptions &o = line.reports;
  ReportsRun run;
  run.options = &o;
  run.problems = nullptr;
  Record ok = SampleRecord();
  ok.result = 0;
  std::vector<std::string> lines = {
      Access("/?m=" + Encoded(ok)),
      Access("/?m=" + Encoded(LineOf(ok) + "\tx\ty")),
      Access("/?m=%zz"),
      Access("/?m=" + Encoded(WithField(3, "lots"))),
      std::string("\x00\xff\xfe binary", 10),
      Access("/robots.txt"),
      "m=" + Encoded(SampleRecord()),
  };
  uint64_t n = 0;
  for (const std::string &l : lines) TakeLogLine(&run, l.data(), l.size(), false, "x.log", ++n);
  // A too-long line is passed with no text, only the flag.
  TakeLogLine(&run, "", 0, true, "x.log", ++n);
  const ReportSummary &s = run.summary;
  EXPECT_EQ(s.lines, 8u);
  EXPECT_EQ(s.reports, 2u);
  EXPECT_EQ(s.successes, 1u);
  EXPECT_EQ(s.machines.Count(), 1u);
  EXPECT_EQ(s.otherRequests, 1u);
  EXPECT_EQ(s.problems[kProblemFieldCount], 1u);
  EXPECT_EQ(s.problems[kProblemBadEscape], 1u);
  EXPECT_EQ(s.problems[kProblemNotNumber], 1u);
  EXPECT_EQ(s.notAccessLog, 1u);
  EXPECT_EQ(s.tooLong, 1u);
  EXPECT_EQ(s.Invalid(), 5u);
  // The bare m= line has no time, so its report counts as undated; its result is the sample's 55.
  EXPECT_EQ(s.undated.reports, 1u);
  EXPECT_EQ(s.results.at(55), 1u);
}

// Days are chosen by the date as logged, in its own offset: 05/Mar 00:00 +1400 is still March 4 in
// UTC and 06/Mar 23:59:59 -1200 already March 7, yet both fall within --since and --until, which
// include their end days.
TEST(ReportRun, DatesSelectByTheLoggedDay) {
  CommandLine line;
  std::string error;
  const char *args[] = {"qnpack", "reports", "x.log", "--since", "2024-03-05", "--until=2024-03-06"};
  ASSERT_TRUE(ParseCommandLine(6, args, &line, &error)) << error;
  ReportsOptions &o = line.reports;
  ReportsRun run;
  run.options = &o;
  run.problems = nullptr;
  std::string q = "/?m=" + Encoded(SampleRecord());
  for (const char *time : {"04/Mar/2024:23:59:59 +0000", "05/Mar/2024:00:00:00 +1400", "06/Mar/2024:23:59:59 -1200",
                           "07/Mar/2024:00:00:00 +0000"}) {
    std::string line = Access(q, time);
    TakeLogLine(&run, line.data(), line.size(), false, "x.log", 1);
  }
  std::string bare = "m=" + Encoded(SampleRecord());
  TakeLogLine(&run, bare.data(), bare.size(), false, "x.log", 1);
  EXPECT_EQ(run.summary.reports, 2u);
  EXPECT_EQ(run.summary.outsideDates, 3u);  // the day before, the day after, and the undated value
}

// env stands for a key from the environment: null or empty means none, and CSV or JSONL export
// then needs --keep-uid. --sql-schema works only without a log file, --html alone is refused, an
// unknown option is named in the error, and - is accepted as a log path.
TEST(ReportOptions, RefusesWhatCannotBeDone) {
  struct Case {
    std::vector<const char *> args;
    const char *env;
    const char *error;  // part of the message, or null when accepted
  } cases[] = {
      {{}, nullptr, "LOG is required"},
      {{"a.log", "--since", "2024-02-30"}, nullptr, "not a date"},
      {{"a.log", "--since", "2024-03-02", "--until", "2024-03-01"}, nullptr, "after --until"},
      {{"a.log", "--csv", "out.csv"}, nullptr, "keyed hash"},
      {{"a.log", "--jsonl", "out.jsonl"}, "", "keyed hash"},
      {{"a.log", "--jsonl", "out.jsonl"}, "k", nullptr},
      {{"a.log", "--csv", "out.csv", "--keep-uid"}, nullptr, nullptr},
      {{"a.log", "--html"}, nullptr, "--html"},
      {{"a.log", "--format", "x"}, nullptr, "not expected: --format"},
      {{"a.log", "-", "--verbose"}, nullptr, nullptr},
      {{"--sql-schema", "--keep-uid"}, nullptr, nullptr},
      {{"a.log", "--sql-schema"}, nullptr, "excludes"},
  };
  for (const Case &c : cases) {
    CommandLine line;
    std::string error;
    std::vector<const char *> args = {"qnpack", "reports"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // CheckReportsOptions runs only when parsing succeeded; either step writes its reason into the
    // same error string.
    bool ok = ParseCommandLine(static_cast<int>(args.size()), args.data(), &line, &error) &&
              CheckReportsOptions(&line.reports, c.env, &error);
    EXPECT_EQ(ok, c.error == nullptr) << error;
    if (c.error) EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// With a key the uid is replaced by its 40-digit hash, which changes with either key or uid; with
// --keep-uid it is written as is.
TEST(ReportExport, RecordsCarryEveryFieldAndHideTheUid) {
  ExportOptions hashed = {false, "release-key"};
  ExportOptions kept = {true, ""};
  Record m = SampleRecord();
  m.installerName = "a,\"b\"\n.exe";
  // LogTime holds whether the time is known, the day number, seconds into the day and the offset
  // in minutes: 14 * 3600 + 2 * 60 + 11 gives 14:02:11, and 60 minutes shows as +01:00.
  LogTime t = {true, DaysFromCivil(2024, 3, 5), 14 * 3600 + 2 * 60 + 11, 60};
  std::string csv, json, keptJson;
  AppendCsvRecord(&csv, hashed, m, t);
  AppendJsonRecord(&json, hashed, m, t);
  AppendJsonRecord(&keptJson, kept, m, LogTime{false, 0, 0, 0});
  std::string hash = UidHash("release-key", m.uid);
  EXPECT_EQ(hash, UidHash("release-key", m.uid));
  EXPECT_NE(hash, UidHash("other-key", m.uid));
  EXPECT_NE(hash, UidHash("release-key", "3f786850e387550fdab836ed7e6dc881de23001c"));
  EXPECT_EQ(hash.size(), 40u);
  for (const std::string *out : {&csv, &json}) {
    EXPECT_EQ(out->find(m.uid), std::string::npos);
    EXPECT_NE(out->find(hash), std::string::npos);
  }
  EXPECT_EQ(CsvHeader(hashed).substr(0, 20), "time,name,version,do");
  EXPECT_NE(CsvHeader(hashed).find(",uidHash,"), std::string::npos);
  EXPECT_NE(CsvHeader(kept).find(",uid,"), std::string::npos);
  // The time comes first, then the line's fields in order; the first 70 characters end inside the
  // run time 9876543210.
  EXPECT_EQ(csv.substr(0, 70), "2024-03-05T14:02:11+01:00,WebInstallerResult,1,8123,31457280,1,0,98765");
  EXPECT_NE(csv.find(",\"a,\"\"b\"\"\n.exe\","), std::string::npos);
  EXPECT_NE(json.find("\"installerName\":\"a,\\\"b\\\"\\u000a.exe\""), std::string::npos);
  // An unknown time is written as JSON null.
  EXPECT_NE(keptJson.find("{\"time\":null,\"name\":\"WebInstallerResult\",\"version\":1,"), std::string::npos);
  EXPECT_NE(keptJson.find("\"uid\":\"3f786850e387550fdab836ed7e6dc881de23001b\""), std::string::npos);
  EXPECT_NE(keptJson.find("\"windowY0\":-5,"), std::string::npos);
}

// WindowsVersionName reads major, minor, build and one more number; build 22631 turns 10.0 into
// Windows 11, so the build decides, and a value of three numbers comes back unchanged.
TEST(ReportSummary, NamesVersionsLanguagesAndCodes) {
  struct Version {
    const char *os, *name;
  } versions[] = {{"Windows 5 1 2600 2", "5.1 Windows XP"}, {"Windows 6 1 7601 2", "6.1 Windows 7"},
                  {"Windows 10 0 19045 2", "10.0 Windows 10"}, {"Windows 10 0 22631 2", "10.0 Windows 11"},
                  {"Windows 6 1 7601", "Windows 6 1 7601"}, {"", "(none)"}};
  for (const Version &v : versions) EXPECT_EQ(WindowsVersionName(v.os), v.name) << v.os;
  // The language is the part after the underscore before .exe; xx, or a name without one, gives
  // (locale).
  EXPECT_EQ(LanguageOfName("QuarnelBetaSetup_de.exe"), "de");
  EXPECT_EQ(LanguageOfName("Setup_fr-CA.exe"), "fr-CA");
  EXPECT_EQ(LanguageOfName("Setup_xx.exe"), "(locale)");
  EXPECT_EQ(LanguageOfName("QuarnelBetaSetup.exe"), "(locale)");
  EXPECT_STREQ(ExitCodeMeaning(19), "cancelled by the user");
  // Codes 1042 and 1000 share a meaning, and 24 and -1 are not installer exit codes.
  EXPECT_STREQ(ExitCodeMeaning(1042), ExitCodeMeaning(1000));
  EXPECT_STREQ(ExitCodeMeaning(24), "not an exit code of the installer");
  EXPECT_STREQ(ExitCodeMeaning(-1), "not an exit code of the installer");
}

// Percentile gives 0 for an empty histogram and otherwise a value at or above the exact one and at
// most 1% over it: for 10, 20, ... 1000000, the median must lie between 500000 and 505000.
TEST(ReportSummary, PercentilesAreWithinOnePercent) {
  LogHistogram h;
  EXPECT_EQ(h.Percentile(0.5), 0);
  for (int64_t v = 1; v <= 100000; ++v) h.Add(v * 10);
  struct Case {
    double p;
    int64_t exact;
  } cases[] = {{0.5, 500000}, {0.9, 900000}, {0.99, 990000}, {1.0, 1000000}};
  for (const Case &c : cases) {
    int64_t got = h.Percentile(c.p);
    EXPECT_GE(got, c.exact) << c.p;
    EXPECT_LE(got, c.exact + c.exact / 100) << c.p;
  }
  LogHistogram small;
  // Small values come back exact: of -7, 1, 2 and 3 the median is 1, the second of four.
  for (int64_t v : {3, 1, 2, -7}) small.Add(v);
  EXPECT_EQ(small.Percentile(0.5), 1);
  EXPECT_EQ(small.Percentile(1.0), 3);

  // KeySet counts distinct 64-bit keys: 5000 hashes added three times plus key 0 give 5001, so
  // repeats are not counted again and 0 is an ordinary key.
  KeySet keys;
  for (uint64_t round = 0; round < 3; ++round)
    for (uint64_t k = 0; k < 5000; ++k) keys.Add(Hash64(&k, sizeof k));
  keys.Add(0);
  EXPECT_EQ(keys.Count(), 5001u);

  // Every key keeps its own exact row, however many arrive.
  KeyedTally tally;
  // Row creates a key's row on first use; ByReports orders rows by report count, highest first.
  for (const char *key : {"a", "b", "c", "d", "a", "a"}) ++tally.Row(key)->reports;
  EXPECT_EQ(tally.Rows().size(), 4u);
  EXPECT_EQ(tally.Rows().at("a").reports, 3u);
  EXPECT_EQ(tally.Rows().at("d").reports, 1u);
  EXPECT_EQ(tally.ByReports()[0].first, "a");
}

// The name is escaped where it appears, and the page has no src or href attributes; the first
// http: in it is the SVG namespace.
TEST(ReportHtml, EscapesOutsideTextAndFetchesNothing) {
  ReportSummary s;
  Record m = SampleRecord();
  m.installerName = "<script>alert('x')</script>.exe";
  m.result = 0;
  AddReport(&s, m, LogTime{true, DaysFromCivil(2024, 3, 5), 0, 0});
  std::string page = SummaryHtml(s, "Reports");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)"), std::string::npos);
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(page.find("href="), std::string::npos);
  EXPECT_EQ(page.find("http:"), page.find("http://www.w3.org/2000/svg"));
  EXPECT_NE(page.find("<svg"), std::string::npos);
}
