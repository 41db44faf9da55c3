#include "reports/report_export.h"

#include <stdio.h>
#include <string.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "report/percent_encode.h"
#include "report/report_fields.h"

namespace {

bool IsUidField(const qn::ReportField &f) { return f.text == &qn::WebInstallerResult1Message::uid; }

const char *FieldName(const ExportOptions &o, const qn::ReportField &f) {
  return IsUidField(f) && !o.keepUid ? "uidHash" : f.name;
}

std::string TimeText(const LogTime &time) {
  if (!time.known) return "";
  char text[26];
  FormatIsoTime(time, text);
  return text;
}

std::string TextValue(const ExportOptions &o, const qn::WebInstallerResult1Message &m, const qn::ReportField &f) {
  return IsUidField(f) && !o.keepUid ? UidHash(o.uidKey, m.uid) : std::string(m.*f.text);
}

// A cell that a spreadsheet would read as a formula (one that begins with
// =, +, -, @, their full-width forms, a tab or a carriage return) is quoted
// and starts with ', which
// spreadsheets show as text; every other cell is quoted only when it holds a
// comma, a quote or a line break, or is empty: an empty text is "" so that a
// database reads it as a text, and only the time of an undated report as null.
void AppendCsvText(std::string *out, const std::string &text) {
  // Full-width = + - @ (U+FF1D, U+FF0B, U+FF0D, U+FF20): some spreadsheets
  // read them as the signs themselves.
  static const char *const kWideSigns[] = {"\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"};
  bool formula = !text.empty() && strchr("=+-@\t\r", text[0]) != nullptr;
  for (const char *sign : kWideSigns) formula = formula || text.compare(0, 3, sign) == 0;
  if (!text.empty() && !formula && text.find_first_of(",\"\r\n") == std::string::npos) {
    *out += text;
    return;
  }
  *out += '"';
  if (formula) *out += '\'';
  for (char c : text) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

void AppendNumber(std::string *out, int64_t v) {
  char text[24];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
  *out += text;
}

}  // namespace

std::string UidHash(const std::string &key, const char *uid) {
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The key's bytes are given with their length: an empty key is a key too.
  static const char kNoKey = 0;
  HMAC(EVP_sha1(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const uint8_t *>(uid), strlen(uid), mac, &size);
  char hex[2 * EVP_MAX_MD_SIZE + 1];
  HexEncode(mac, size, hex);
  return hex;
}

std::string CsvHeader(const ExportOptions &o) {
  std::string out = "time";
  for (const qn::ReportField &f : qn::kReportFields) {
    out += ',';
    out += FieldName(o, f);
  }
  return out + "\r\n";
}

void AppendCsvRecord(std::string *out, const ExportOptions &o, const qn::WebInstallerResult1Message &m,
                     const LogTime &time) {
  *out += TimeText(time);
  for (const qn::ReportField &f : qn::kReportFields) {
    *out += ',';
    if (f.kind == qn::kReportText) AppendCsvText(out, TextValue(o, m, f));
    else AppendNumber(out, qn::ReportFieldNumber(m, f));
  }
  *out += "\r\n";
}

std::string SqlSchema(const ExportOptions &o) {
  static const char *const kTypes[] = {"text", "integer", "bigint", "smallint"};
  std::string out =
      "-- The records of qnpack reports --csv, one row per report. Load them with psql:\n"
      "--   \\copy reports FROM 'reports.csv' WITH (FORMAT csv, HEADER true)\n"
      "-- time is as the server logged it, in ISO 8601 with its UTC offset (empty for bare m= values):\n"
      "-- left(time, 10) is the server's local day, time::timestamptz the instant. A text that begins\n"
      "-- with = + - @ (a formula to a spreadsheet) is stored behind a ' as the CSV has it.\n"
      "CREATE TABLE reports (\n  time text";
  for (const qn::ReportField &f : qn::kReportFields) {
    out += ",\n  ";
    out += FieldName(o, f);
    out += ' ';
    out += kTypes[f.kind];
    out += " NOT NULL";
  }
  return out + "\n);\n";
}

void AppendJsonString(std::string *out, const char *text) {
  static const char kHex[] = "0123456789abcdef";
  *out += '"';
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      *out += '\\';
      *out += static_cast<char>(*p);
    } else if (*p < 0x20 || *p == 0x7f) {
      *out += "\\u00";
      *out += kHex[*p >> 4];
      *out += kHex[*p & 15];
    } else {
      *out += static_cast<char>(*p);
    }
  }
  *out += '"';
}

void AppendJsonRecord(std::string *out, const ExportOptions &o, const qn::WebInstallerResult1Message &m,
                      const LogTime &time) {
  *out += "{\"time\":";
  if (time.known) AppendJsonString(out, TimeText(time).c_str());
  else *out += "null";
  for (const qn::ReportField &f : qn::kReportFields) {
    *out += ",\"";
    *out += FieldName(o, f);
    *out += "\":";
    if (f.kind == qn::kReportText) AppendJsonString(out, TextValue(o, m, f).c_str());
    else AppendNumber(out, qn::ReportFieldNumber(m, f));
  }
  *out += "}\n";
}
