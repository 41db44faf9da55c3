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
  KeyedTally byName, byWindows, byLanguage;
  std::map<int32_t, Tally> byDay;  // days since 1970-01-01
  Tally undated;                   // bare values carry no time
  std::map<int64_t, uint64_t> results;
  std::map<std::pair<std::string, int64_t>, uint64_t> resultsByName;
  std::map<int64_t, uint64_t> downloadErrors;

  // Downloads that delivered the installer: time, rate (bytes per second).
  LogHistogram downloadMs, bytesPerSecond;
  uint64_t downloadBuckets[kDownloadBuckets];

  uint64_t retries[4];             // reports by downloadRetries 0, 1, 2, 3 or more
  uint64_t cancelConfirmed, closeRequested, resultCancelled, errorShown;

  uint64_t Invalid() const;
};

void AddReport(ReportSummary *s, const qn::WebInstallerResult1Message &m, const LogTime &time);

// "6.1 Windows 7" from "Windows 6 1 7601 2"; the text itself when it has
// another form.
std::string WindowsVersionName(const char *osVersion);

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
