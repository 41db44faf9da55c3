/*
 * Builds one self-contained HTML page from a ReportSummary. The page holds a summary paragraph and
 * a table of invalid-line reasons, three inline SVG charts (success rate per period, result codes
 * stacked per installer name, download-time buckets), and then tables of codes, tallies and
 * download percentiles. Each part is returned as a string and appended in order by SummaryHtml.
 * Outside text passes through VisibleText and HtmlEscape before it reaches the page. SVG labels
 * are cut to a column count, and the full text goes into a title element. Codes take their colour
 * from their ResultClass, and success, failure, time and the remainder use the fixed constants.
 */
#include "reports/report_html.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "common/exit_code_text.h"
#include "reports/report_text.h"

namespace {

typedef std::vector<std::pair<std::string, Tally>> TallyRows;

// Colours by meaning, never by rank: success is green on every page.
const char kSuccessColour[] = "#2e7d32";
const char kNoSuccessColour[] = "#c62828";
const char kTimeColour[] = "#1565c0";
const char kOtherColour[] = "#bdbdbd";
const size_t kChartCodes = 6;
const size_t kChartNames = 10;
const size_t kTableRows = 25;
const size_t kLabelChars = 36;

// All four doubles are passed whatever the format uses; snprintf ignores the extra ones. The
// result is cut at 255 characters.
std::string Format(const char *format, double a, double b = 0, double c = 0, double d = 0) {
  char text[256];
  snprintf(text, sizeof text, format, a, b, c, d);
  return text;
}

std::string Count(uint64_t n) { return std::to_string(n); }

std::string Share(uint64_t part, uint64_t whole) {
  // An empty whole gives "-" instead of dividing by zero; for example, 3 of 8 gives "37.5%".
  return whole ? Format("%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole)) : "-";
}

// Outside text for the page: controls and bidirectional overrides shown as
// escapes, then HTML-escaped.
std::string HtmlText(const std::string &text) { return HtmlEscape(VisibleText(text)); }

std::string Cell(const std::string &text, bool number = false) {
  return (number ? "<td class=n>" : "<td>") + HtmlText(text) + "</td>";
}

std::string TallyTable(const char *title, const TallyRows &rows, size_t most = kTableRows) {
  std::string out = "<h2>" + HtmlEscape(title) + "</h2>\n<table><tr><th></th><th>reports</th><th>success</th></tr>\n";
  // Shows at most `most` rows. The row after them shows what RestOf sums over the hidden rows, and
  // it appears only when RestOf counts any keys.
  for (size_t i = 0; i < rows.size() && i < most; ++i)
    out += "<tr>" + Cell(rows[i].first) + Cell(Count(rows[i].second.reports), true) +
           Cell(Share(rows[i].second.successes, rows[i].second.reports), true) + "</tr>\n";
  OtherRow rest = RestOf(rows, most);
  if (rest.keys)
    out += "<tr>" + Cell("(" + Count(rest.keys) + " others)") + Cell(Count(rest.tally.reports), true) +
           Cell(Share(rest.tally.successes, rest.tally.reports), true) + "</tr>\n";
  return out + "</table>\n";
}

// A table of counts by code, the most frequent first, the rest in one
// counted row.
std::string CodeTable(const std::vector<std::pair<int64_t, uint64_t>> &rows, uint64_t reports, bool meanings) {
  std::string out;
  uint64_t rest = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Rows past kTableRows are summed into rest instead of drawn. For example, 30 codes give 25
    // rows and one "other" row naming 5 other codes.
    if (i >= kTableRows) {
      rest += rows[i].second;
      continue;
    }
    out += "<tr>" + Cell(std::to_string(rows[i].first), true) + Cell(Count(rows[i].second), true);
    if (meanings) {
      const ResultClass &c = ClassOfResult(rows[i].first);
      out += Cell(Share(rows[i].second, reports), true) + "<td><span class=key style=\"background:" +
             std::string(c.colour) + "\"></span> " + HtmlEscape(ExitCodeMeaning(rows[i].first)) + "</td>";
    }
    out += "</tr>\n";
  }
  if (rows.size() > kTableRows) {
    out += "<tr>" + Cell("other", true) + Cell(Count(rest), true);
    if (meanings) out += Cell(Share(rest, reports), true) + Cell(Count(rows.size() - kTableRows) + " other codes");
    else out += Cell(Count(rows.size() - kTableRows) + " other errors");
    out += "</tr>\n";
  }
  return out;
}

// A label of outside text: cut to a chart's room, the whole text in its title.
std::string SvgText(double x, double y, const std::string &text, const char *anchor = "start",
                    const char *extra = "", size_t columns = kLabelChars) {
  std::string shown = VisibleText(text), cut = CutText(shown, columns);
  // The title appears only when the label was cut, so a label shown whole carries no tooltip.
  std::string title = cut == shown ? "" : "<title>" + HtmlEscape(shown) + "</title>";
  return Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"", x, y) + anchor + "\"" + extra + ">" + title +
         HtmlEscape(cut) + "</text>\n";
}

std::string SvgRect(double x, double y, double w, double h, const char *fill, const std::string &tip) {
  return Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"", x, y, w, h) + " fill=\"" + fill +
         "\"><title>" + HtmlText(tip) + "</title></rect>\n";
}

std::string SuccessOverTime(const ReportSummary &s) {
  std::map<std::string, Tally> rows = RowsOverTime(s);
  const double left = 50, top = 20, height = 200, width = 760;
  // Each period gets an equal slice of the 760 units. With no rows the loop below never runs, so
  // the step is unused.
  double step = rows.empty() ? width : width / static_cast<double>(rows.size());
  std::string svg = Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\">\n",
                           left + width + 20, top + height + 90);
  // Gridlines and their labels at 0, 25, 50, 75 and 100 percent; y grows downward, so 100% sits at
  // top.
  for (int p = 0; p <= 100; p += 25) {
    double y = top + height * (1 - p / 100.0);
    svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=grid />\n", left, y, left + width, y);
    svg += SvgText(left - 6, y + 4, Format("%.0f%%", p), "end");
  }
  // Every day (or month) of the range has its label, turned when they are
  // dense; one without reports is a gap, one with 0 % a thin red bar, and the
  // number of reports stands above each bar.
  size_t i = 0;
  // Below 70 units per slot, labels are rotated -60 degrees around their anchor so neighbouring
  // labels do not overlap.
  bool turned = step < 70;
  for (const auto &row : rows) {
    double x = left + step * i++;
    double middle = x + step / 2;
    svg += turned ? SvgText(middle + 4, top + height + 8, row.first, "end",
                            Format(" transform=\"rotate(-60 %.1f %.1f)\"", middle + 4, top + height + 8).c_str())
                  : SvgText(middle, top + height + 16, row.first, "middle");
    if (!row.second.reports) continue;
    double rate = static_cast<double>(row.second.successes) / static_cast<double>(row.second.reports);
    // A bar is 80% of its slot, held between 1 and 60 units; for example, a step of 20 gives 16.
    // Its height is at least 2, so a period at 0% still shows a bar, drawn in the no-success
    // colour.
    double w = std::min(60.0, std::max(1.0, step * 0.8));
    double h = std::max(2.0, height * rate);
    svg += SvgRect(middle - w / 2, top + height - h, w, h, row.second.successes ? kSuccessColour : kNoSuccessColour,
                   row.first + ": " + Share(row.second.successes, row.second.reports) + " of " +
                       Count(row.second.reports));
    svg += SvgText(middle, top + height - h - 3, Count(row.second.reports), "middle", " class=count");
  }
  return svg + "</svg>\n";
}

std::string ResultsByName(const ReportSummary &s) {
  // The codes drawn on their own: the most frequent overall; the rest is
  // "other". Each is drawn in its class's colour.
  std::vector<std::pair<int64_t, uint64_t>> codes = ByCount(s.results);
  // Only the kChartCodes leading codes get their own band; all other codes are merged into the
  // grey remainder.
  if (codes.size() > kChartCodes) codes.resize(kChartCodes);
  TallyRows names = s.byName.ByReports();
  if (names.size() > kChartNames) names.resize(kChartNames);
  const double left = 260, width = 520, bar = 22, top = 10, right = 70;
  double height = top + names.size() * (bar + 8);
  std::vector<ResultClass> classes;
  // Keeps the classes in ResultClasses() order, but only those that at least one seen code falls
  // into. The match is by address, between ClassOfResult's reference and each listed entry.
  for (const ResultClass &c : ResultClasses()) {
    for (const auto &code : s.results) {
      if (&ClassOfResult(code.first) == &c) {
        classes.push_back(c);
        break;
      }
    }
  }
  // Allows one legend row per drawn code, one for "other" and one per class; at 20 units a row,
  // plus the 10-unit gap, they fit below the bars.
  size_t legendRows = codes.size() + 1 + classes.size();
  std::string svg = Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\">\n",
                           left + width + right, height + 50 + 20 * legendRows);
  // Names start at the left edge and are clipped before the bars, however
  // wide their characters are drawn; the whole name is in the label's title.
  svg += Format("<clipPath id=\"names\"><rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\"/></clipPath>\n",
                left - 10, height);
  for (size_t n = 0; n < names.size(); ++n) {
    double y = top + n * (bar + 8);
    std::string shown = ShownKey(names[n].first);
    svg += SvgText(4, y + bar * 0.7, shown, "start", " clip-path=\"url(#names)\"");
    double total = static_cast<double>(names[n].second.reports), x = left;
    uint64_t drawn = 0;
    // The extra pass with c == codes.size() draws the remainder: the name's reports minus those
    // already drawn for the shown codes.
    for (size_t c = 0; c <= codes.size(); ++c) {
      uint64_t count = 0;
      if (c < codes.size()) {
        auto it = s.resultsByName.find(std::make_pair(names[n].first, codes[c].first));
        count = it == s.resultsByName.end() ? 0 : it->second;
      } else {
        count = names[n].second.reports - drawn;
      }
      drawn += count;
      // Empty bands are skipped, and so is every band of a name with no reports, which avoids a
      // division by zero.
      if (!count || total <= 0) continue;
      // A band's width is its share of the name's reports, laid from left to right. For example,
      // 30 of 120 reports gives 130 of the 520 units.
      double w = width * count / total;
      std::string code = c < codes.size() ? std::to_string(codes[c].first) : "other";
      svg += SvgRect(x, y, w, bar, c < codes.size() ? ClassOfResult(codes[c].first).colour : kOtherColour,
                     shown + ", result " + code + ": " + Count(count) + " (" +
                         Share(count, names[n].second.reports) + ")");
      x += w;
    }
    svg += SvgText(left + width + 4, y + bar * 0.7, Count(names[n].second.reports), "start", " class=count");
  }
  // The legend: the colour of each class, then the codes drawn.
  double y = height + 10;
  for (const ResultClass &c : classes) {
    svg += SvgRect(4, y, 14, 14, c.colour, "");
    svg += SvgText(24, y + 12, c.name, "start", "", 90);
    y += 20;
  }
  y += 10;
  for (size_t c = 0; c <= codes.size(); ++c) {
    bool other = c == codes.size();
    svg += SvgRect(4, y, 14, 14, other ? kOtherColour : ClassOfResult(codes[c].first).colour, "");
    svg += SvgText(24, y + 12, other ? std::string("other codes")
                                            : std::to_string(codes[c].first) + "  " + ExitCodeMeaning(codes[c].first),
                   "start", "", 90);
    y += 20;
  }
  return svg + "</svg>\n";
}

std::string DownloadTimes(const ReportSummary &s) {
  const double left = 50, top = 20, height = 180, width = 720;
  uint64_t most = 1;
  // most starts at 1, so an empty histogram draws zero-height bars instead of dividing by zero.
  for (uint64_t n : s.downloadBuckets) most = std::max(most, n);
  double step = width / static_cast<double>(kDownloadBuckets);
  std::string svg = Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\">\n",
                           left + width + 20, top + height + 40);
  svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=grid />\n", left, top + height,
                left + width, top + height);
  for (int b = 0; b < kDownloadBuckets; ++b) {
    // The first bucket lies below the first boundary, and the last at or above the boundary before
    // it. Each middle bucket b spans kDownloadBucketSeconds[b - 1] to [b].
    std::string label = b == 0 ? Format("< %.0f s", kDownloadBucketSeconds[0])
                        : b == kDownloadBuckets - 1
                            ? Format(">= %.0f s", kDownloadBucketSeconds[b - 1])
                            : Format("%.0f-%.0f s", kDownloadBucketSeconds[b - 1], kDownloadBucketSeconds[b]);
    // Heights scale to the fullest bucket, which reaches the full 180 units.
    double h = height * static_cast<double>(s.downloadBuckets[b]) / static_cast<double>(most);
    double x = left + step * b;
    svg += SvgRect(x + step * 0.1, top + height - h, step * 0.8, h, kTimeColour,
                   label + ": " + Count(s.downloadBuckets[b]));
    svg += SvgText(x + step / 2, top + height - h - 4, Count(s.downloadBuckets[b]), "middle");
    svg += SvgText(x + step / 2, top + height + 16, label, "middle");
  }
  return svg + "</svg>\n";
}

// For example, 1234 ms gives "1.23 s".
std::string Milliseconds(int64_t ms) { return Format("%.2f s", static_cast<double>(ms) / 1000.0); }
// Decimal kilobytes: for example, 12345 bytes per second gives "12 kB/s".
std::string Rate(int64_t bytesPerSecond) { return Format("%.0f kB/s", static_cast<double>(bytesPerSecond) / 1e3); }

}  // namespace

std::string HtmlEscape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // Both quote characters are escaped, so the result can also stand inside an attribute value
      // in either quoting.
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string SummaryHtml(const ReportSummary &s, const std::string &title) {
  std::string out =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
      "</title>\n<style>body{font:14px sans-serif;margin:24px;color:#222}table{border-collapse:collapse;"
      "margin-bottom:12px;max-width:100%}td,th{border:1px solid #ccc;padding:3px 8px}td{overflow-wrap:anywhere}"
      "td.n{text-align:right;white-space:nowrap}text.count{font-size:10px;fill:#555}"
      "th{background:#f0f0f0;white-space:nowrap}svg text{font:12px sans-serif;fill:#222}.grid{stroke:#ddd}"
      "h2{font-size:16px;margin-top:24px}span.key{display:inline-block;width:10px;height:10px}</style></head>"
      "<body>\n<h1>" + HtmlEscape(title) + "</h1>\n";
  // Success here means result 0. Share prints "-" when there are no reports, and Invalid() gives
  // the total of lines rejected for any reason.
  out += "<p>" + Count(s.reports) + " reports from " + Count(s.machines.Count()) + " machines; success (result 0) " +
         Share(s.successes, s.reports) + ". " + Count(s.lines) + " lines read, " + Count(s.otherRequests) +
         " other requests, " + Count(s.outsideDates) + " outside the dates, " + Count(s.Invalid()) +
         " invalid.</p>\n";
  std::vector<InvalidReason> reasons = InvalidReasons(s);
  if (!reasons.empty()) {
    out += "<table><tr><th>invalid lines</th><th></th></tr>\n";
    for (const InvalidReason &r : reasons) out += "<tr>" + Cell(r.text) + Cell(Count(r.count), true) + "</tr>\n";
    out += "</table>\n";
  }
  out += "<h2>Success rate over time</h2>\n" + SuccessOverTime(s);
  out += "<h2>Result codes by installer name</h2>\n" + ResultsByName(s);
  out += "<h2>Download time of downloads that delivered the installer</h2>\n" + DownloadTimes(s);

  out += "<h2>Result codes</h2>\n<table><tr><th>result</th><th>reports</th><th>share</th><th>meaning</th></tr>\n";
  out += CodeTable(ByCount(s.results), s.reports, true);
  out += "</table>\n";
  out += TallyTable("By installer name", ShownRows(s.byName));
  out += TallyTable("By Windows version", ShownRows(s.byWindows));
  out += TallyTable("By language of the installer name", s.byLanguage.ByReports());
  std::map<std::string, Tally> overTime = RowsOverTime(s);
  // Reverse iteration over the ordered map lists the keys from last to first. Passing the map's
  // size as the limit shows every period, with no "others" row.
  out += TallyTable("Over time, newest first", TallyRows(overTime.rbegin(), overTime.rend()), overTime.size());
  // The download-error table appears only when at least one error code was recorded.
  if (!s.downloadErrors.empty()) {
    out += "<h2>Download errors (Windows error codes)</h2>\n<table><tr><th>error</th><th>reports</th></tr>\n";
    out += CodeTable(ByCount(s.downloadErrors), s.reports, false);
    out += "</table>\n";
  }

  out += "<h2>Downloads</h2>\n<table><tr><th></th><th>p50</th><th>p90</th><th>p99</th></tr>\n";
  // Each row gives the 50th, 90th and 99th percentiles of the recorded download times, and the
  // next row gives the same for rates.
  out += "<tr><td>time</td>" + Cell(Milliseconds(s.downloadMs.Percentile(0.5)), true) +
         Cell(Milliseconds(s.downloadMs.Percentile(0.9)), true) +
         Cell(Milliseconds(s.downloadMs.Percentile(0.99)), true) + "</tr>\n";
  out += "<tr><td>rate</td>" + Cell(Rate(s.bytesPerSecond.Percentile(0.5)), true) +
         Cell(Rate(s.bytesPerSecond.Percentile(0.9)), true) + Cell(Rate(s.bytesPerSecond.Percentile(0.99)), true) +
         "</tr>\n</table>\n";
  std::string retries;
  // Builds " (n with X, m with Y"; the closing parenthesis is added below only when something was
  // listed.
  for (const auto &row : RetryRows(s))
    retries += (retries.empty() ? " (" : ", ") + Count(row.second) + " with " + row.first;
  out += "<p>" + Count(s.downloadMs.Count()) + " downloads delivered the installer. Retries: " +
         Count(ReportsWithRetries(s)) + " reports with retries" + (retries.empty() ? "" : retries + ")") +
         ". Cancellations: " + Count(s.cancelConfirmed) + " confirmed, " + Count(s.resultCancelled) +
         " ended with 19; close asked " + Count(s.closeRequested) + "; error dialog shown " + Count(s.errorShown) +
         ".</p>\n";
  return out + "</body></html>\n";
}
