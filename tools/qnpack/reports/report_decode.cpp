/*
 * Turns the percent-encoded text of one installer result report into a WebInstallerResult1Message.
 * The text is decoded into a reusable string and split at tabs in place. Each field is then stored
 * through the member pointers of qn::kReportFields and checked as the installer writes it.
 * Decoding stops at the first problem, which is returned, and ReportProblemText turns that problem
 * into a line of text.
 */
#include "reports/report_decode.h"

#include <stdint.h>
#include <string.h>

#include "common/text.h"
#include "report/percent_encode.h"
#include "report/report_fields.h"

namespace {

// Indexed by ReportProblem, so the order of these texts must follow the enum.
const char *const kProblemTexts[kReportProblemCount] = {
    "valid",
    "longer than the installer sends",
    "bad percent-escape",
    "zero byte in the text",
    "not 27 fields",
    "not a WebInstallerResult report",
    "report version other than 1",
    "not a number where a number belongs",
    "number out of range for its field",
    "reserved field set",
    "text field not UTF-8",
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

ReportProblem PercentDecode(const char *p, size_t n, std::string *out) {
  out->clear();
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c == '%') {
      // An escape needs two characters after '%'. For example, "%41" gives 'A', while "%4" at the
      // end of the input fails because i + 2 reaches n.
      int high = i + 2 < n ? HexValue(p[i + 1]) : -1;
      int low = high >= 0 ? HexValue(p[i + 2]) : -1;
      if (low < 0) return kProblemBadEscape;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return kProblemZeroByte;
    out->push_back(c);
  }
  return kReportValid;
}

// A decimal number exactly as "%I64d" / "%li" write it: an optional minus,
// no leading zeros, no "-0", and within [min, max].
ReportProblem ParseNumber(const char *s, int64_t min, int64_t max, int64_t *out) {
  bool negative = *s == '-';
  const char *d = s + (negative ? 1 : 0);
  // Rejects an empty digit string, a leading zero such as "007", and "-0"; a lone "0" passes.
  if (!*d || (d[0] == '0' && (d[1] || negative))) return kProblemNotNumber;
  uint64_t v = 0;
  bool overflow = false;
  for (const char *p = d; *p; ++p) {
    if (*p < '0' || *p > '9') return kProblemNotNumber;
    unsigned digit = static_cast<unsigned>(*p - '0');
    // Overflow is only noted, so the scan still checks every character: a later non-digit gives
    // kProblemNotNumber rather than kProblemOutOfRange.
    if (v > (UINT64_MAX - digit) / 10) overflow = true;
    else v = v * 10 + digit;
  }
  // The negative limit is the magnitude of min, computed without signed overflow. For INT64_MIN,
  // -(min + 1) is INT64_MAX, and adding 1 in unsigned gives 2^63. With min >= 0, as for the byte
  // field, any minus sign is out of range.
  uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
  if (overflow || v > limit || (negative && min >= 0)) return kProblemOutOfRange;
  *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return kReportValid;
}

// A fixed field that differs names the problem of the whole line: another
// record, another version of this one, or a reserved field in use.
ReportProblem FixedFieldProblem(const qn::ReportField &f) {
  if (f.text == &qn::WebInstallerResult1Message::name) return kProblemName;
  if (f.int32 == &qn::WebInstallerResult1Message::version) return kProblemVersion;
  return kProblemReservedSet;
}

ReportProblem StoreField(const qn::ReportField &f, char *text, qn::WebInstallerResult1Message *out) {
  // A default-constructed message holds the values that fixed fields must have. Text fields are
  // compared by text, and numeric fields by their number.
  static const qn::WebInstallerResult1Message kFresh;
  int64_t v = 0;
  ReportProblem problem = kReportValid;
  switch (f.kind) {
    case qn::kReportText:
      if (f.fixed && strcmp(text, kFresh.*f.text) != 0) return FixedFieldProblem(f);
      if (Utf16UnitsNeeded(text) < 0) return kProblemNotUtf8;
      out->*f.text = text;
      return kReportValid;
    case qn::kReportInt32:
      problem = ParseNumber(text, INT32_MIN, INT32_MAX, &v);
      // On a parse problem ParseNumber leaves v at 0, so the member is set to 0 before the problem
      // is returned.
      out->*f.int32 = static_cast<int32_t>(v);
      break;
    case qn::kReportInt64:
      problem = ParseNumber(text, INT64_MIN, INT64_MAX, &v);
      out->*f.int64 = v;
      break;
    case qn::kReportByte:
      problem = ParseNumber(text, 0, 255, &v);
      out->*f.byte = static_cast<uint8_t>(v);
      break;
  }
  // A fixed numeric field must equal its default after parsing, so a well-formed number can still
  // fail as a wrong version or a reserved field in use.
  if (problem == kReportValid && f.fixed && qn::ReportFieldNumber(*out, f) != qn::ReportFieldNumber(kFresh, f))
    return FixedFieldProblem(f);
  return problem;
}

}  // namespace

const char *ReportProblemText(ReportProblem problem) {
  return problem >= 0 && problem < kReportProblemCount ? kProblemTexts[problem] : "?";
}

ReportProblem DecodeReport(const char *query, size_t length, std::string *line, qn::WebInstallerResult1Message *out) {
  // The test uses >=, so a length of exactly kEncodedLineSize is also rejected.
  if (length >= kEncodedLineSize) return kProblemTooLong;
  ReportProblem problem = PercentDecode(query, length, line);
  if (problem != kReportValid) return problem;
  char *fields[qn::kReportFieldCount];
  char *p = &(*line)[0];
  int count = 0;
  bool more = true;
  // Splits in place by replacing each tab with a zero, so each field is a C string inside *line.
  // It stops after kReportFieldCount fields, and more stays true when a tab follows the last field
  // taken.
  while (more && count < qn::kReportFieldCount) {
    fields[count++] = p;
    char *tab = strchr(p, '\t');
    more = tab != nullptr;
    if (more) {
      *tab = '\0';
      p = tab + 1;
    }
  }
  // Another record's line is named as such, whatever its length.
  problem = StoreField(qn::kReportFields[0], fields[0], out);
  if (problem != kReportValid) return problem;
  // more still set means a tab followed the last field kept, so there are too many fields; a count
  // below the total means too few.
  if (more || count != qn::kReportFieldCount) return kProblemFieldCount;
  for (int i = 1; i < qn::kReportFieldCount; ++i) {
    problem = StoreField(qn::kReportFields[i], fields[i], out);
    if (problem != kReportValid) return problem;
  }
  return kReportValid;
}
