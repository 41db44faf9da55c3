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

const double kDownloadBucketSeconds[kDownloadBuckets - 1] = {1, 2, 5, 10, 20, 30, 60, 120};

namespace {

// Keys of the per-name and per-version tables; more are folded into one row.
const size_t kMaxKeys = 1000;
const size_t kMaxNameCodes = 20000;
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

std::string Percent(uint64_t part, uint64_t whole) {
  char text[32];
  if (whole == 0) return "-";
  snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string Seconds(int64_t ms) {
  char text[32];
  snprintf(text, sizeof text, ms < 10000 ? "%.2f s" : "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string Rate(int64_t bytesPerSecond) {
  char text[32];
  double v = static_cast<double>(bytesPerSecond);
  if (v >= 1e6) snprintf(text, sizeof text, "%.1f MB/s", v / 1e6);
  else snprintf(text, sizeof text, "%.0f kB/s", v / 1e3);
  return text;
}

std::string Line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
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
  for (size_t i = 0; i < rows.size() && i < top; ++i)
    *out += Line("  %s %9llu %8s", Column(rows[i].first, 34).c_str(), static_cast<unsigned long long>(rows[i].second.reports),
                 Percent(rows[i].second.successes, rows[i].second.reports).c_str());
  if (rows.size() > top) *out += Line("  (%zu more)", rows.size() - top);
}

}  // namespace

ReportSummary::ReportSummary()
    : lines(0), otherRequests(0), notAccessLog(0), badTime(0), tooLong(0), outsideDates(0), problems(),
      reports(0), successes(0), byName(kMaxKeys), byWindows(kMaxKeys), byLanguage(kMaxKeys), undated{0, 0},
      downloadBuckets(), retries(), cancelConfirmed(0), closeRequested(0), resultCancelled(0), errorShown(0) {}

uint64_t ReportSummary::Invalid() const {
  uint64_t n = notAccessLog + badTime + tooLong;
  for (int i = 1; i < kReportProblemCount; ++i) n += problems[i];
  return n;
}

std::string WindowsVersionName(const char *osVersion) {
  int major, minor, build, platform, used = 0;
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
  if (major == 10 && minor == 0 && build >= 22000) name = "Windows 11";
  char text[64];
  snprintf(text, sizeof text, "%d.%d %s", major, minor, name);
  return text;
}

std::string LanguageOfName(const char *installerName) {
  char tag[kLanguageTagChars + 1];
  if (LanguageTagOf(installerName, tag) && FindLanguageRow(tag) >= 0) return tag;
  return "(locale)";
}

void AddReport(ReportSummary *s, const qn::WebInstallerResult1Message &m, const LogTime &time) {
  bool success = m.result == 0;
  ++s->reports;
  if (success) ++s->successes;
  s->machines.Add(Hash64(m.uid, strlen(m.uid)));
  // The chart of result codes by name looks its counts up by the name's row.
  std::string name = s->byName.KeyOf(*m.installerName ? m.installerName : "(none)");
  Count(s->byName.Row(name), success);
  Count(s->byWindows.Row(WindowsVersionName(m.osVersion)), success);
  Count(s->byLanguage.Row(LanguageOfName(m.installerName)), success);
  Count(time.known ? &s->byDay[time.day] : &s->undated, success);
  if (s->results.size() < kMaxKeys || s->results.count(m.result)) ++s->results[m.result];
  std::pair<std::string, int64_t> nameCode(name, m.result);
  if (s->resultsByName.size() < kMaxNameCodes || s->resultsByName.count(nameCode)) ++s->resultsByName[nameCode];
  if (m.downloadError != 0 && (s->downloadErrors.size() < kMaxKeys || s->downloadErrors.count(m.downloadError)))
    ++s->downloadErrors[m.downloadError];
  if (DownloadDelivered(m)) {
    int64_t ms = m.downloadMs < 0 ? 0 : m.downloadMs;
    s->downloadMs.Add(ms);
    double bytesPerSecond = static_cast<double>(m.contentLength) * 1000.0 / static_cast<double>(ms < 1 ? 1 : ms);
    s->bytesPerSecond.Add(bytesPerSecond > 4e18 ? INT64_MAX / 2 : static_cast<int64_t>(bytesPerSecond));
    int bucket = 0;
    while (bucket < kDownloadBuckets - 1 && static_cast<double>(ms) >= kDownloadBucketSeconds[bucket] * 1000) ++bucket;
    ++s->downloadBuckets[bucket];
  }
  ++s->retries[m.downloadRetries < 0 ? 0 : m.downloadRetries > 3 ? 3 : m.downloadRetries];
  if (m.cancelConfirmed) ++s->cancelConfirmed;
  if (m.closeRequested) ++s->closeRequested;
  if (m.result == kResultCancelled) ++s->resultCancelled;
  if (m.errorShown) ++s->errorShown;
}

std::vector<InvalidReason> InvalidReasons(const ReportSummary &s) {
  std::vector<InvalidReason> all = {{"not an access-log line or m= value", s.notAccessLog},
                                    {"unreadable time", s.badTime},
                                    {"line longer than 64 KiB", s.tooLong}};
  for (int i = 1; i < kReportProblemCount; ++i)
    all.push_back({ReportProblemText(static_cast<ReportProblem>(i)), s.problems[i]});
  std::vector<InvalidReason> found;
  for (const InvalidReason &r : all)
    if (r.count) found.push_back(r);
  return found;
}

std::map<std::string, Tally> RowsOverTime(const ReportSummary &s) {
  std::map<std::string, Tally> rows;
  int32_t first = s.byDay.empty() ? 0 : s.byDay.begin()->first, last = s.byDay.empty() ? -1 : s.byDay.rbegin()->first;
  bool daily = last - first < kMaxDailyRows;
  // Days (or months) without reports are rows too, so that a gap shows.
  if (daily || last - first < kMaxGapDays) {
    for (int32_t day = first; day <= last; ++day) {
      char date[11];
      FormatIsoDate(day, date);
      if (!daily) date[7] = '\0';
      rows[date];
    }
  }
  for (const auto &day : s.byDay) {
    char date[11];
    FormatIsoDate(day.first, date);
    if (!daily) date[7] = '\0';
    Tally &t = rows[date];
    t.reports += day.second.reports;
    t.successes += day.second.successes;
  }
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
  if (s.reports == 0) return out;

  out += "\n";
  AppendTallies(&out, "By installer name", s.byName.ByReports(), top);
  AppendTallies(&out, "By Windows version", s.byWindows.ByReports(), top);
  AppendTallies(&out, "By language of the installer name", s.byLanguage.ByReports(), top);
  std::map<std::string, Tally> overTime = RowsOverTime(s);
  std::vector<std::pair<std::string, Tally>> timeRows(overTime.begin(), overTime.end());
  bool daily = timeRows.empty() || timeRows[0].first.size() != 7;
  AppendTallies(&out, daily ? "By day" : "By month", timeRows, timeRows.size());

  out += "\n" + Line("%-6s %9s %7s  %s", "Result", "reports", "share", "meaning");
  std::vector<std::pair<int64_t, uint64_t>> codes(s.results.begin(), s.results.end());
  std::stable_sort(codes.begin(), codes.end(), [](const std::pair<int64_t, uint64_t> &a,
                                                  const std::pair<int64_t, uint64_t> &b) { return a.second > b.second; });
  for (size_t i = 0; i < codes.size() && i < top; ++i)
    out += Line("%6lld %9llu %7s  %s", static_cast<long long>(codes[i].first), static_cast<ull>(codes[i].second),
                Percent(codes[i].second, s.reports).c_str(), ExitCodeMeaning(codes[i].first));
  if (!s.downloadErrors.empty()) {
    out += Line("Download errors (Windows error codes):");
    for (const auto &e : s.downloadErrors)
      out += Line("  %-10lld %9llu", static_cast<long long>(e.first), static_cast<ull>(e.second));
  }

  out += "\n" + Line("Downloads that delivered the installer: %llu", static_cast<ull>(s.downloadMs.Count()));
  if (s.downloadMs.Count()) {
    out += Line("  time  p50 %-10s p90 %-10s p99 %s", Seconds(s.downloadMs.Percentile(0.5)).c_str(),
                Seconds(s.downloadMs.Percentile(0.9)).c_str(), Seconds(s.downloadMs.Percentile(0.99)).c_str());
    out += Line("  rate  p50 %-10s p90 %-10s p99 %s", Rate(s.bytesPerSecond.Percentile(0.5)).c_str(),
                Rate(s.bytesPerSecond.Percentile(0.9)).c_str(), Rate(s.bytesPerSecond.Percentile(0.99)).c_str());
  }
  out += Line("Retries: %llu reports with retries (1: %llu, 2: %llu, 3: %llu)",
              static_cast<ull>(s.retries[1] + s.retries[2] + s.retries[3]), static_cast<ull>(s.retries[1]),
              static_cast<ull>(s.retries[2]), static_cast<ull>(s.retries[3]));
  out += Line("Cancellations: %llu confirmed, %llu ended with 19; close asked %llu; error dialog shown %llu",
              static_cast<ull>(s.cancelConfirmed), static_cast<ull>(s.resultCancelled),
              static_cast<ull>(s.closeRequested), static_cast<ull>(s.errorShown));
  return out;
}
