// qnpack reports: reads web installers' result reports from access logs and
// prints a summary; optionally writes the records as CSV or JSON Lines and
// the summary as an HTML page.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "reports/report_export.h"
#include "reports/report_summary.h"

struct ReportsOptions {
  std::vector<std::string> logs;
  bool hasSince, hasUntil;
  int32_t since, until;  // days since 1970-01-01, both inclusive
  std::string csv, jsonl, html;
  bool verbose, quiet;
  ExportOptions exportOptions;
};

// Reads argv (the words behind "reports"); the uid key comes from
// --uid-key-file or else from uidKeyEnv (the QNPACK_UID_KEY setting).
// False with *error set on a usage error; *help when help was asked for.
bool ParseReportsOptions(int argc, const char *const *argv, const char *uidKeyEnv, ReportsOptions *o, bool *help,
                         std::string *error);

// One run over any number of log files: the summary, and the records
// gathered for the CSV and JSON Lines outputs until they are written out.
struct ReportsRun {
  const ReportsOptions *options;
  ReportSummary summary;
  std::string csv, jsonl;  // records not yet written
  std::string decoded;     // scratch of the decoder
  FILE *problems;          // where --verbose names invalid lines (null: nowhere)
};

// Takes one line of file (line numbers from 1); never fails.
void TakeLogLine(ReportsRun *run, const char *line, size_t length, bool tooLong, const std::string &file,
                 uint64_t lineNumber);

// The whole command; its exit code.
int RunReportsCommand(int argc, const char *const *argv);

const char *ReportsHelp();
