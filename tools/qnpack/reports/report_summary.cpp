/*
 * Folds decoded reports one at a time into a ReportSummary and turns the summary into rows and
 * text. AddReport updates every counter, keyed tally and histogram for one report. The key helpers
 * put a control-character prefix on a missing or unparsed text so its row stays apart from sent
 * texts, and ShownKey turns such keys back into labels. RowsOverTime, RetryRows, RestOf and
 * ByCount build the display rows that SummaryText prints.
 */
#include "common/result_codes.h"
#include "reports/report_summary.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "common/exit_code_text.h"
#include "reports/report_text.h"
#include "ui/messages.h"

// Eight limits make nine buckets, and a time of 120 s or more lands in the last bucket.
const double kDownloadBucketSeconds[kDownloadBuckets - 1] = {1, 2, 5, 10, 20, 30, 60, 120};

namespace {

// Keys no valid report's text can be (texts hold no control characters).
const char kNoneKey[] = "\x01";
// Put before a version text that WindowsVersionName leaves as it was sent.
const char kRawVersionMark = '\x02';
// The installer continues a broken download by itself at most this often.
const int64_t kAutomaticRetries = 10;
// The number of rows RetryRows gives before it sums the rest into one "more" row.
const size_t kShownRetryRows = 20;
// Months without reports are filled in over at most ten years.
const int32_t kMaxGapDays = 3660;

// The last download delivered the whole installer: a 200 answer with a
// length, no system error, and the run did not end in a download failure or
// a cancel (both can follow a 200 answer).
bool DownloadDelivered(const qn::WebInstallerResult1Message &m) {
  bool failedOrCancelled = m.result == kResultCancelled || m.result == kResultNoConnection ||
                           m.result == kResultHttpStatus || m.result == kResultAddressNotOpened ||
                           m.result == kResultBadBody;
  return m.contentLength > 0 && m.downloadError == 0 && !failedOrCancelled;
}

void Count(Tally *t, bool success) {
  ++t->reports;
  if (success) ++t->successes;
}

// No reports gives "-" instead of dividing by zero; 1 of 3 gives "33.3%".
std::string Percent(uint64_t part, uint64_t whole) {
  char text[32];
  if (whole == 0) return "-";
  snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// 1234 ms gives "1.23 s" and 12345 ms gives "12.3 s".
std::string Seconds(int64_t ms) {
  char text[32];
  snprintf(text, sizeof text, ms < 10000 ? "%.2f s" : "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// 1500000 gives "1.5 MB/s" and 250000 gives "250 kB/s".
std::string Rate(int64_t bytesPerSecond) {
  char text[32];
  double v = static_cast<double>(bytesPerSecond);
  if (v >= 1e6) snprintf(text, sizeof text, "%.1f MB/s", v / 1e6);
  else snprintf(text, sizeof text, "%.0f kB/s", v / 1e3);
  return text;
}

// The attribute has the compiler check each call's arguments against its format.
std::string Line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  // The first call only measures and uses up args, so the second call writes from the copy. size +
  // 1 lets vsnprintf write its terminator after the n characters. A format error (negative n)
  // gives just the line break.
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text + "\n";
}

void AppendTallies(std::string *out, const char *title, const std::vector<std::pair<std::string, Tally>> &rows,
                   size_t top) {
  *out += Line("%-36s %9s %8s", title, "reports", "success");
  // Column escapes hidden characters and cuts or pads each key to 34 columns. Rows past top are
  // summed into one row of the rest.
  for (size_t i = 0; i < rows.size() && i < top; ++i)
    *out += Line("  %s %9llu %8s", Column(rows[i].first, 34).c_str(), static_cast<unsigned long long>(rows[i].second.reports),
                 Percent(rows[i].second.successes, rows[i].second.reports).c_str());
  OtherRow rest = RestOf(rows, top);
  if (rest.keys)
    *out += Line("  %-34s %9llu %8s", ("(" + std::to_string(rest.keys) + " others)").c_str(),
                 static_cast<unsigned long long>(rest.tally.reports),
                 Percent(rest.tally.successes, rest.tally.reports).c_str());
}

}  // namespace

// problems() value-initialises the array, so every counter starts at 0.
ReportSummary::ReportSummary()
    : lines(0), otherRequests(0), notAccessLog(0), badTime(0), tooLong(0), outsideDates(0), problems(),
      reports(0), successes(0), undated{0, 0}, downloadBuckets(), cancelConfirmed(0), closeRequested(0),
      resultCancelled(0), errorShown(0) {}

uint64_t ReportSummary::Invalid() const {
  uint64_t n = notAccessLog + badTime + tooLong;
  // Starts at 1, as InvalidReasons does. Other requests and reports outside the dates are not
  // counted as invalid.
  for (int i = 1; i < kReportProblemCount; ++i) n += problems[i];
  return n;
}

std::string WindowsVersionName(const char *osVersion) {
  int major, minor, build, platform, used = 0;
  // %n is not counted in the return, so 4 means all four numbers were read. The character at used
  // must also end the text, so "Windows 6 1 7601 2 x" is left as it is.
  if (sscanf(osVersion, "Windows %d %d %d %d%n", &major, &minor, &build, &platform, &used) != 4 ||
      osVersion[used] != '\0')
    return *osVersion ? osVersion : "(none)";
  struct Known {
    int major, minor;
    const char *name;
  };
  static const Known kKnown[] = {{5, 0, "Windows 2000"}, {5, 1, "Windows XP"}, {5, 2, "Windows XP x64 / 2003"},
                                 {6, 0, "Windows Vista"}, {6, 1, "Windows 7"},  {6, 2, "Windows 8"},
                                 {6, 3, "Windows 8.1"},   {10, 0, "Windows 10"}};
  const char *name = "";
  for (const Known &k : kKnown)
    if (k.major == major && k.minor == minor) name = k.name;
  // Version 10.0 is named by build: 19045 stays "10.0 Windows 10" and 22631 gives "10.0 Windows
  // 11".
  if (major == 10 && minor == 0 && build >= 22000) name = "Windows 11";
  char text[64];
  // A pair that is not in the table gives the numbers and an empty name, as in "6.4 ".
  snprintf(text, sizeof text, "%d.%d %s", major, minor, name);
  return text;
}

std::string LanguageOfName(const char *installerName) {
  char tag[kLanguageTagChars + 1];
  // A tag without a message table row counts as "(locale)", so sent names add no keys here.
  if (LanguageTagOf(installerName, tag) && FindLanguageRow(tag) >= 0) return tag;
  return "(locale)";
}

std::string NameKey(const char *installerName) { return *installerName ? installerName : kNoneKey; }

std::string WindowsVersionKey(const char *osVersion) {
  if (!*osVersion) return kNoneKey;
  std::string name = WindowsVersionName(osVersion);
  // WindowsVersionName returns the text unchanged only when it was not parsed, because a parsed
  // name starts with a digit and the text starts with "Windows". Only such a text gets the mark.
  return name == osVersion ? kRawVersionMark + name : name;
}

std::string ShownKey(const std::string &key) {
  if (key == kNoneKey) return "(none)";
  if (!key.empty() && key[0] == kRawVersionMark) return "\"" + key.substr(1) + "\"";
  // A raw version is checked first, so it stays in quotes even when it begins with "(".
  if (!key.empty() && key[0] == '(') return "\\x28" + key.substr(1);
  return key;
}

std::vector<std::pair<std::string, Tally>> ShownRows(const KeyedTally &t) {
  std::vector<std::pair<std::string, Tally>> rows = t.ByReports();
  // Keys are changed after the sort, so the order is that of the stored keys.
  for (auto &row : rows) row.first = ShownKey(row.first);
  return rows;
}

OtherRow RestOf(const std::vector<std::pair<std::string, Tally>> &rows, size_t shown) {
  OtherRow rest = {0, {0, 0}};
  for (size_t i = shown; i < rows.size(); ++i) {
    ++rest.keys;
    rest.tally.reports += rows[i].second.reports;
    rest.tally.successes += rows[i].second.successes;
  }
  return rest;
}

std::vector<std::pair<int64_t, uint64_t>> ByCount(const std::map<int64_t, uint64_t> &counts) {
  std::vector<std::pair<int64_t, uint64_t>> rows(counts.begin(), counts.end());
  // stable_sort over the map's order keeps equal counts in ascending value.
  std::stable_sort(rows.begin(), rows.end(), [](const std::pair<int64_t, uint64_t> &a,
                                                const std::pair<int64_t, uint64_t> &b) { return a.second > b.second; });
  return rows;
}

uint64_t ReportsWithRetries(const ReportSummary &s) {
  uint64_t n = 0;
  for (const auto &r : s.retries)
    if (r.first > 0) n += r.second;
  return n;
}

std::vector<std::pair<std::string, uint64_t>> RetryRows(const ReportSummary &s) {
  std::vector<std::pair<std::string, uint64_t>> rows;
  // With retries {0: 50, 2: 3, 15: 1}, the rows are "1" to "10" ("2" with 3, the others with 0)
  // and then "15" with 1.
  int64_t highest = s.retries.empty() ? 0 : s.retries.rbegin()->first;
  for (int64_t n = 1; n <= highest && n <= kAutomaticRetries; ++n) {
    auto it = s.retries.find(n);
    rows.push_back({std::to_string(n), it == s.retries.end() ? 0 : it->second});
  }
  uint64_t more = 0;
  // The first ten rows count toward the 20, so at most ten counts above 10 get a row of their own.
  for (auto it = s.retries.upper_bound(kAutomaticRetries); it != s.retries.end(); ++it) {
    if (rows.size() < kShownRetryRows) rows.push_back({std::to_string(it->first), it->second});
    else more += it->second;
  }
  if (more) rows.push_back({"more", more});
  return rows;
}

const std::vector<ResultClass> &ResultClasses() {
  // ClassOfResult picks classes by position, so this order and its indexes must change together.
  static const std::vector<ResultClass> kClasses = {
      {"success", "#2e7d32"},
      {"download failed", "#c62828"},
      {"the downloaded installer did not start or failed", "#ef6c00"},
      {"damaged installer", "#6a1b9a"},
      {"install or update failed on the machine", "#8d6e63"},
      {"refused before the run (another run, old system, arguments)", "#00838f"},
      {"cancelled by the user", "#1565c0"},
      {"not an exit code of the installer", "#9e9e9e"},
  };
  return kClasses;
}

const ResultClass &ClassOfResult(int64_t result) {
  const std::vector<ResultClass> &c = ResultClasses();
  // An update run's code is 1000 plus the code of its row.
  if (result >= kResultUpdateBase && result <= kResultUpdateLast) result -= kResultUpdateBase;
  // A code with the same meaning text as -1 goes to the last class before any case below is tried.
  if (strcmp(ExitCodeMeaning(result), ExitCodeMeaning(-1)) == 0) return c[7];
  // The cases come before the ranges, so a listed code keeps its class even where a range below
  // would cover it.
  switch (result) {
    case kResultSuccess: return c[0];
    case kResultNoConnection: case kResultHttpStatus: case kResultAddressNotOpened: case kResultBadBody: return c[1];
    case kResultInstallerNotStarted: case kResultDownloadedInstallerFailed: return c[2];
    case kResultCancelled: return c[6];
    default: break;
  }
  if (result >= kResultPayloadTruncated && result <= kResultArchiveEntry) return c[3];
  // Any other code below kResultInteractiveRunActive is a failure on the machine; the rest are
  // refusals before the run.
  if (result < kResultInteractiveRunActive) return c[4];
  return c[5];
}

void AddReport(ReportSummary *s, const qn::WebInstallerResult1Message &m, const LogTime &time) {
  bool success = m.result == 0;
  ++s->reports;
  if (success) ++s->successes;
  // Machines are counted by a hash of the uid, so memory grows with distinct machines, not with
  // the length of the uids.
  s->machines.Add(Hash64(m.uid, strlen(m.uid)));
  // Every count is exact, whatever a flood of forged values holds: each
  // distinct key costs its row, and only the displays group rare ones.
  std::string name = NameKey(m.installerName);
  Count(s->byName.Row(name), success);
  Count(s->byWindows.Row(WindowsVersionKey(m.osVersion)), success);
  // The language is read from the raw installer name, not from its key.
  Count(s->byLanguage.Row(LanguageOfName(m.installerName)), success);
  Count(time.known ? &s->byDay[time.day] : &s->undated, success);
  ++s->results[m.result];
  ++s->resultsByName[std::make_pair(name, m.result)];
  if (m.downloadError != 0) ++s->downloadErrors[m.downloadError];
  if (DownloadDelivered(m)) {
    // A negative time counts as 0. The rate divides by at least 1 ms, so a time of 0 ms does not
    // divide by zero.
    int64_t ms = m.downloadMs < 0 ? 0 : m.downloadMs;
    s->downloadMs.Add(ms);
    double bytesPerSecond = static_cast<double>(m.contentLength) * 1000.0 / static_cast<double>(ms < 1 ? 1 : ms);
    // Above 4e18 the rate is capped at INT64_MAX / 2, because converting a double beyond the range
    // of int64_t is undefined. For example, 5000000 bytes in 2500 ms give 2000000.
    s->bytesPerSecond.Add(bytesPerSecond > 4e18 ? INT64_MAX / 2 : static_cast<int64_t>(bytesPerSecond));
    // The bucket is the number of limits the time reaches: 2500 ms passes 1 s and 2 s but not 5 s,
    // so it goes to bucket 2.
    int bucket = 0;
    while (bucket < kDownloadBuckets - 1 && static_cast<double>(ms) >= kDownloadBucketSeconds[bucket] * 1000) ++bucket;
    ++s->downloadBuckets[bucket];
  }
  // Every report adds one here, with a negative retry count as 0, so these counts sum to reports.
  ++s->retries[m.downloadRetries < 0 ? 0 : m.downloadRetries];
  if (m.cancelConfirmed) ++s->cancelConfirmed;
  if (m.closeRequested) ++s->closeRequested;
  if (m.result == kResultCancelled) ++s->resultCancelled;
  if (m.errorShown) ++s->errorShown;
}

std::vector<InvalidReason> InvalidReasons(const ReportSummary &s) {
  std::vector<InvalidReason> all = {{"not an access-log line or m= value", s.notAccessLog},
                                    {"unreadable time", s.badTime},
                                    {"line longer than 64 KiB", s.tooLong}};
  // Problem 0 is skipped as in Invalid, and the problems follow the three line reasons in enum
  // order.
  for (int i = 1; i < kReportProblemCount; ++i)
    all.push_back({ReportProblemText(static_cast<ReportProblem>(i)), s.problems[i]});
  std::vector<InvalidReason> found;
  for (const InvalidReason &r : all)
    if (r.count) found.push_back(r);
  return found;
}

std::map<std::string, Tally> RowsOverTime(const ReportSummary &s) {
  std::map<std::string, Tally> rows;
  // With no days, first is 0 and last is -1, so the loops add nothing and only an undated row can
  // appear.
  int32_t first = s.byDay.empty() ? 0 : s.byDay.begin()->first, last = s.byDay.empty() ? -1 : s.byDay.rbegin()->first;
  // A span of 61 days (day 100 to 161) is shown by day; a span of 62 or more is shown by month.
  bool daily = last - first < kMaxDailyRows;
  // Days (or months) without reports are rows too, so that a gap shows.
  if (daily || last - first < kMaxGapDays) {
    for (int32_t day = first; day <= last; ++day) {
      char date[11];
      FormatIsoDate(day, date);
      // Cutting at index 7 leaves "YYYY-MM", so every day of a month writes to the same row.
      if (!daily) date[7] = '\0';
      rows[date];
    }
  }
  for (const auto &day : s.byDay) {
    char date[11];
    FormatIsoDate(day.first, date);
    if (!daily) date[7] = '\0';
    // operator[] creates a missing row with zero counts, so the sums start from 0.
    Tally &t = rows[date];
    t.reports += day.second.reports;
    t.successes += day.second.successes;
  }
  // In std::map order "(" sorts before digits, so the undated row comes first.
  if (s.undated.reports) rows["(no date)"] = s.undated;
  return rows;
}

std::string SummaryText(const ReportSummary &s, size_t top) {
  std::string out;
  typedef unsigned long long ull;
  out += Line("Reports: %llu from %llu machines", static_cast<ull>(s.reports), static_cast<ull>(s.machines.Count()));
  if (!s.byDay.empty()) {
    char first[11], last[11];
    FormatIsoDate(s.byDay.begin()->first, first);
    FormatIsoDate(s.byDay.rbegin()->first, last);
    out += Line("Dates: %s to %s (as the server logged them)", first, last);
  }
  out += Line("Lines: %llu read, %llu reports, %llu other requests, %llu outside the dates, %llu invalid",
              static_cast<ull>(s.lines), static_cast<ull>(s.reports), static_cast<ull>(s.otherRequests),
              static_cast<ull>(s.outsideDates), static_cast<ull>(s.Invalid()));
  for (const InvalidReason &r : InvalidReasons(s))
    out += Line("  invalid: %-40s %9llu", r.text, static_cast<ull>(r.count));
  out += Line("Success (result 0): %llu of %llu, %s", static_cast<ull>(s.successes), static_cast<ull>(s.reports),
              Percent(s.successes, s.reports).c_str());
  // Without reports every table would be empty, so only the line counts are printed.
  if (s.reports == 0) return out;

  out += "\n";
  AppendTallies(&out, "By installer name", ShownRows(s.byName), top);
  AppendTallies(&out, "By Windows version", ShownRows(s.byWindows), top);
  // Language keys are only known tags or "(locale)", never sent text, so they need no ShownKey.
  AppendTallies(&out, "By language of the installer name", s.byLanguage.ByReports(), top);
  std::map<std::string, Tally> overTime = RowsOverTime(s);
  std::vector<std::pair<std::string, Tally>> timeRows(overTime.begin(), overTime.end());
  bool daily = timeRows.empty() || timeRows[0].first.size() != 7;
  // Every time row is shown, because top is the row count, so nothing is grouped.
  AppendTallies(&out, daily ? "By day" : "By month", timeRows, timeRows.size());

  out += "\n" + Line("%-6s %9s %7s  %s", "Result", "reports", "share", "meaning");
  // Shares are of all reports. Codes past top are summed into one row that also gives how many
  // codes it holds.
  std::vector<std::pair<int64_t, uint64_t>> codes = ByCount(s.results);
  uint64_t restCodes = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i < top)
      out += Line("%6lld %9llu %7s  %s", static_cast<long long>(codes[i].first), static_cast<ull>(codes[i].second),
                  Percent(codes[i].second, s.reports).c_str(), ExitCodeMeaning(codes[i].first));
    else
      restCodes += codes[i].second;
  }
  if (codes.size() > top)
    out += Line("%6s %9llu %7s  %zu other codes", "other", static_cast<ull>(restCodes),
                Percent(restCodes, s.reports).c_str(), codes.size() - top);
  if (!s.downloadErrors.empty()) {
    out += Line("Download errors (Windows error codes):");
    std::vector<std::pair<int64_t, uint64_t>> errors = ByCount(s.downloadErrors);
    uint64_t restErrors = 0;
    for (size_t i = 0; i < errors.size(); ++i) {
      if (i < top)
        out += Line("  %-10lld %9llu", static_cast<long long>(errors[i].first), static_cast<ull>(errors[i].second));
      else
        restErrors += errors[i].second;
    }
    if (errors.size() > top)
      out += Line("  %-10s %9llu  %zu other errors", "other", static_cast<ull>(restErrors), errors.size() - top);
  }

  // Times and rates are added for the same delivered downloads, so both histograms hold the same
  // count.
  out += "\n" + Line("Downloads that delivered the installer: %llu", static_cast<ull>(s.downloadMs.Count()));
  if (s.downloadMs.Count()) {
    out += Line("  time  p50 %-10s p90 %-10s p99 %s", Seconds(s.downloadMs.Percentile(0.5)).c_str(),
                Seconds(s.downloadMs.Percentile(0.9)).c_str(), Seconds(s.downloadMs.Percentile(0.99)).c_str());
    out += Line("  rate  p50 %-10s p90 %-10s p99 %s", Rate(s.bytesPerSecond.Percentile(0.5)).c_str(),
                Rate(s.bytesPerSecond.Percentile(0.9)).c_str(), Rate(s.bytesPerSecond.Percentile(0.99)).c_str());
  }
  // The retry rows are joined into one list in parentheses, which is left out when no report has a
  // retry count above 0.
  std::string buckets;
  for (const auto &row : RetryRows(s))
    buckets += (buckets.empty() ? "" : ", ") + row.first + ": " + std::to_string(row.second);
  out += Line("Retries: %llu reports with retries%s%s%s", static_cast<ull>(ReportsWithRetries(s)),
              buckets.empty() ? "" : " (", buckets.c_str(), buckets.empty() ? "" : ")");
  out += Line("Cancellations: %llu confirmed, %llu ended with 19; close asked %llu; error dialog shown %llu",
              static_cast<ull>(s.cancelConfirmed), static_cast<ull>(s.resultCancelled),
              static_cast<ull>(s.closeRequested), static_cast<ull>(s.errorShown));
  return out;
}
