// Decoded reports as records for a spreadsheet or a log engine: CSV with a
// header row and JSON Lines, one report each, with the log time first. The
// uid is replaced by a keyed hash unless it is kept on purpose.
#pragma once
#include <stdint.h>

#include <string>

#include "reports/access_log.h"
#include "report/result_message.h"

// HMAC over Digest160 of uid with key, as 40 hex digits: the same machine
// gives the same text under the same key, and without the key the uid
// cannot be found by hashing candidate identifiers.
std::string UidHash(const std::string &key, const char *uid);

struct ExportOptions {
  bool keepUid;
  std::string uidKey;  // used when !keepUid
};

// The CSV header row, and one record per report (both end with "\r\n").
std::string CsvHeader(const ExportOptions &o);
void AppendCsvRecord(std::string *out, const ExportOptions &o, const qn::WebInstallerResult1Message &m,
                     const LogTime &time);

// One JSON object and "\n".
void AppendJsonRecord(std::string *out, const ExportOptions &o, const qn::WebInstallerResult1Message &m,
                      const LogTime &time);

// Text as a JSON string with its quotes (UTF-8 kept, control bytes escaped).
void AppendJsonString(std::string *out, const char *text);
