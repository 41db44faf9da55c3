// The options of reports.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "cli/command_definition.h"
#include "reports/report_export.h"

struct ReportsOptions {
  std::vector<std::string> logs;
  bool hasSince = false, hasUntil = false;
  int32_t since = 0, until = 0;  // days since 1970-01-01, both inclusive
  std::string csv, jsonl, html;
  std::string uidKeyFile;  // --uid-key-file
  bool sqlSchema = false;  // print the PostgreSQL table of the CSV records instead
  ExportOptions exportOptions = ExportOptions();
};

CLI::App *DefineReportsCommand(CLI::App *app, ReportsOptions *o);
