// The encoded text of one result report (the value of "m") back into the
// installer's record, checked field by field as the installer writes them.
#pragma once
#include <stddef.h>

#include <string>

#include "report/result_message.h"

enum ReportProblem {
  kReportValid,
  kProblemTooLong,       // longer than the installer's 4096-byte buffer allows
  kProblemBadEscape,     // "%" not followed by two hex digits
  kProblemZeroByte,      // "%00": the installer's texts end at a zero byte
  kProblemFieldCount,    // not 27 tab-separated fields
  kProblemName,          // field 1 is not "WebInstallerResult"
  kProblemVersion,       // field 2 is not 1
  kProblemNotNumber,     // a numeric field is not a decimal number as the installer writes it
  kProblemOutOfRange,    // a number too large for its field's type
  kProblemReservedSet,   // a reserved field is not 0 or empty
  kProblemNotUtf8,       // a text field is not valid UTF-8
  kReportProblemCount
};

// One line of text for a problem, e.g. "not 27 fields".
const char *ReportProblemText(ReportProblem problem);

// Decodes query[0..length) into *line (reused between calls) and points the
// text fields of *out into it; numbers are stored in their members. *out is
// complete only when the result is kReportValid.
ReportProblem DecodeReport(const char *query, size_t length, std::string *line,
                           qn::WebInstallerResult1Message *out);
