// The field-report summary as one self-contained HTML page: tables and plain
// SVG charts (success rate over time, result codes by installer name,
// download time distribution), no scripts and nothing fetched.
#pragma once
#include <string>

#include "reports/report_summary.h"

std::string SummaryHtml(const ReportSummary &s, const std::string &title);

// Text with &, <, >, " and ' escaped for HTML.
std::string HtmlEscape(const std::string &text);
