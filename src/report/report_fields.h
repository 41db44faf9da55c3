// The fields of the result report in line order, with the member of the
// record each one shows. The line is written from this table, and readers of
// collected reports decode and name the fields with it.
#pragma once
#include <stdint.h>

#include "report/result_message.h"

namespace qn {

enum ReportFieldKind {
  kReportText,   // AddString
  kReportInt32,  // AddInt32 of a signed 32-bit member
  kReportInt64,  // AddInt64
  kReportByte,   // AddInt32 of a byte member: 0 to 255
};

struct ReportField {
  const char *name;
  ReportFieldKind kind;
  bool fixed;  // the same value in every report: the record name, its version, the reserved fields
  const char *WebInstallerResult1Message::*text;
  int32_t WebInstallerResult1Message::*int32;
  int64_t WebInstallerResult1Message::*int64;
  uint8_t WebInstallerResult1Message::*byte;
};

enum { kReportFieldCount = 27 };

extern const ReportField kReportFields[kReportFieldCount];

// The value of a numeric field of m (0 for a text field).
int64_t ReportFieldNumber(const WebInstallerResult1Message &m, const ReportField &f);

}  // namespace qn
