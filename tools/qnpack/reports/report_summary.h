// The field-report summary: everything the text, HTML and tests show about a
// set of reports, gathered one report at a time.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reports/access_log.h"
#include "report/result_message.h"
#include "reports/report_decode.h"
#include "reports/report_stats.h"

// Download times in seconds for the distribution chart: bucket i holds times
// below kDownloadBucketSeconds[i] and at least the bucket before's limit.
enum { kDownloadBuckets = 9 };
extern const double kDownloadBucketSeconds[kDownloadBuckets - 1];

struct ReportSummary {
  ReportSummary();

  // Lines.
  uint64_t lines;
  uint64_t otherRequests;          // log lines of other requests (skipped, not counted as invalid)
  uint64_t notAccessLog;           // lines that are neither log lines nor bare values
  uint64_t badTime;                // log lines whose time cannot be read
  uint64_t tooLong;                // lines longer than the reader keeps
  uint64_t outsideDates;           // valid reports outside --since/--until (and undated ones when those are given)
  uint64_t problems[kReportProblemCount];

  // Reports.
  uint64_t reports;
  uint64_t successes;
  KeySet machines;
  KeyedTally byName, byWindows, byLanguage;  // keys: NameKey, WindowsVersionKey, LanguageOfName
  std::map<int32_t, Tally> byDay;  // days since 1970-01-01
  Tally undated;                   // bare values carry no time
  std::map<int64_t, uint64_t> results;
  std::map<std::pair<std::string, int64_t>, uint64_t> resultsByName;
  std::map<int64_t, uint64_t> downloadErrors;

  // Downloads that delivered the installer: time, rate (bytes per second).
  LogHistogram downloadMs, bytesPerSecond;
  uint64_t downloadBuckets[kDownloadBuckets];

  std::map<int64_t, uint64_t> retries;  // reports by downloadRetries (a negative one counts as 0)
  uint64_t cancelConfirmed, closeRequested, resultCancelled, errorShown;

  uint64_t Invalid() const;
};

void AddReport(ReportSummary *s, const qn::WebInstallerResult1Message &m, const LogTime &time);

// "6.1 Windows 7" from "Windows 6 1 7601 2"; the text itself when it has
// another form.
std::string WindowsVersionName(const char *osVersion);

// The keys of the tables by installer name and by Windows version. A report
// without a name or version, and a version text that is not of the parsed
// form, get keys that begin with a control character, which no valid
// report's text holds: a sender cannot make its text count in those rows by
// sending "(none)" or "6.1 Windows 7".
std::string NameKey(const char *installerName);
std::string WindowsVersionKey(const char *osVersion);
// A key of those tables as it is shown: "(none)", a version text as sent in
// quotes, and a sent text that begins with "(" (as the labels do) with that
// "(" escaped as "\x28". Control characters and the like are escaped later,
// with the rest of the outside text.
std::string ShownKey(const std::string &key);
// ByReports of a table of those keys, each shown as ShownKey gives it.
std::vector<std::pair<std::string, Tally>> ShownRows(const KeyedTally &t);

// What the displays group: past this many rows a table ends in one counted
// row of the rest; the numbers themselves are never grouped.
struct OtherRow {
  size_t keys;
  Tally tally;
};
OtherRow RestOf(const std::vector<std::pair<std::string, Tally>> &rows, size_t shown);

// Result codes and download errors by count, most first (ties by value).
std::vector<std::pair<int64_t, uint64_t>> ByCount(const std::map<int64_t, uint64_t> &counts);

// Reports that had at least one retry, and the reports by retry count for
// display: every count from 1 to the highest seen (zeros included) as far as
// the installer retries by itself, each higher count seen, and past 20 rows
// one "more" row of the rest.
uint64_t ReportsWithRetries(const ReportSummary &s);
std::vector<std::pair<std::string, uint64_t>> RetryRows(const ReportSummary &s);

// The class of a result code for the page's colours: success, and each kind
// of failure, with its colour and its name in the legend.
struct ResultClass {
  const char *name;
  const char *colour;
};
const ResultClass &ClassOfResult(int64_t result);
// Every class in the legend's order.
const std::vector<ResultClass> &ResultClasses();

// The language tag of an installer name as the installer reads it, when a
// message table of that name exists; else "(locale)".
std::string LanguageOfName(const char *installerName);

struct InvalidReason {
  const char *text;
  uint64_t count;
};
// The reasons with a count above 0, in a fixed order.
std::vector<InvalidReason> InvalidReasons(const ReportSummary &s);

// The summary as text for a terminal, at most top rows per table.
std::string SummaryText(const ReportSummary &s, size_t top);

// Whole days of the reports: show per day when they span at most this many.
enum { kMaxDailyRows = 62 };
// Rows by day, or by month ("YYYY-MM") when the span is longer.
std::map<std::string, Tally> RowsOverTime(const ReportSummary &s);
