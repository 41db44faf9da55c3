// qnpack reports: reads web installers' result reports from access logs and
// prints a summary; optionally writes the records as CSV or JSON Lines and
// the summary as an HTML page.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "io/progress.h"
#include "reports/report_export.h"
#include "reports/report_summary.h"
#include "reports/reports_options.h"

// The rules across the options, after the command line is read: the dates
// in order, and the uid key for --csv and --jsonl, from uidKeyFile or else
// from uidKeyEnv (the QNPACK_UID_KEY setting). False with *error set when
// the command cannot be done as asked.
bool CheckReportsOptions(ReportsOptions *o, const char *uidKeyEnv, std::string *error);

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

// The whole command on options the command line filled; its exit code.
// nameInvalidLines (-v) names each invalid line on stderr.
int RunReportsCommand(ReportsOptions o, bool nameInvalidLines, ProgressLine *progress);
