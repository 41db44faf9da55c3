#include "reports/report_export.h"

#include <stdio.h>
#include <string.h>

#include "payload/digest160.h"
#include "report/percent_encode.h"
#include "report/report_fields.h"

namespace {

const size_t kBlock = 64;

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

void AppendCsvText(std::string *out, const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    *out += text;
    return;
  }
  *out += '"';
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
  uint8_t k[kBlock] = {0};
  if (key.size() > kBlock) Digest160(key.data(), key.size(), k);
  else memcpy(k, key.data(), key.size());
  uint8_t pad[kBlock], inner[kDigestSize], outer[kDigestSize];
  Digest160State s;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
  Digest160Init(&s);
  Digest160Update(&s, pad, kBlock);
  Digest160Update(&s, uid, strlen(uid));
  Digest160Final(&s, inner);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
  Digest160Init(&s);
  Digest160Update(&s, pad, kBlock);
  Digest160Update(&s, inner, kDigestSize);
  Digest160Final(&s, outer);
  char hex[2 * kDigestSize + 1];
  HexEncode(outer, kDigestSize, hex);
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
