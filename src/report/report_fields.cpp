/*
 * Defines the report's field table by pairing each field name with a pointer to the record member
 * it shows, and reads numeric members back through those pointers. The constexpr helpers fill
 * exactly one of the four member pointers and leave the rest null, so the field's kind says which
 * pointer may be followed.
 */
#include "report/report_fields.h"

namespace qn {

namespace {

typedef WebInstallerResult1Message Record;

// The fixed flag defaults to false. Int64 takes no fixed flag at all, so no 64-bit field can be
// marked fixed.
constexpr ReportField Text(const char *name, const char *Record::*member, bool fixed = false) {
  return {name, kReportText, fixed, member, nullptr, nullptr, nullptr};
}
constexpr ReportField Int32(const char *name, int32_t Record::*member, bool fixed = false) {
  return {name, kReportInt32, fixed, nullptr, member, nullptr, nullptr};
}
constexpr ReportField Int64(const char *name, int64_t Record::*member) {
  return {name, kReportInt64, false, nullptr, nullptr, member, nullptr};
}
constexpr ReportField Byte(const char *name, uint8_t Record::*member, bool fixed = false) {
  return {name, kReportByte, fixed, nullptr, nullptr, nullptr, member};
}

}  // namespace

// This order is both the order of the written line and the order readers use to decode collected
// reports. Inserting, removing or reordering an entry therefore changes how every report is read.
const ReportField kReportFields[kReportFieldCount] = {
    Text("name", &Record::name, true),
    Int32("version", &Record::version, true),
    Int64("downloadMs", &Record::downloadMs),
    Int64("contentLength", &Record::contentLength),
    Int64("downloadRetries", &Record::downloadRetries),
    Int64("downloadError", &Record::downloadError),
    Int64("installerRunMs", &Record::installerRunMs),
    Int64("result", &Record::result),
    Int64("installerExitCode", &Record::installerExitCode),
    Byte("closeRequested", &Record::closeRequested),
    Byte("minimised", &Record::minimised),
    Byte("backgroundClicked", &Record::backgroundClicked),
    Byte("cancelConfirmed", &Record::cancelConfirmed),
    Byte("reserved14", &Record::reserved14, true),
    Byte("reserved15", &Record::reserved15, true),
    Byte("deactivated", &Record::deactivated),
    Byte("errorShown", &Record::errorShown),
    Text("reserved18", &Record::reserved18, true),
    Byte("dockedToCorner", &Record::dockedToCorner),
    Byte("backgroundButtonShown", &Record::backgroundButtonShown),
    Int64("windowX0", &Record::windowX0),
    Int64("windowY0", &Record::windowY0),
    Int64("windowX", &Record::windowX),
    Int64("windowY", &Record::windowY),
    Text("installerName", &Record::installerName),
    Text("uid", &Record::uid),
    Text("osVersion", &Record::osVersion),
};

int64_t ReportFieldNumber(const WebInstallerResult1Message &m, const ReportField &f) {
  // Each case follows only the pointer its kind sets. A byte member widens to 0 to 255, and a text
  // field, whose numeric pointers are null, falls to the default and gives 0.
  switch (f.kind) {
    case kReportInt32:
      return m.*f.int32;
    case kReportInt64:
      return m.*f.int64;
    case kReportByte:
      return m.*f.byte;
    default:
      return 0;
  }
}

}  // namespace qn
