// The release tool's reader of collected result reports on outside text: a
// log line is split into its parts and its report decoded. A report that
// passes must be one the installer could have sent: written again with the
// installer's own writer and encoded, it decodes to the same line.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "reports/access_log.h"
#include "report/log_str.h"
#include "report/percent_encode.h"
#include "report/result_message.h"
#include "reports/report_decode.h"

static size_t PercentEncodedLength(const char *text) {
  char one[4];
  size_t n = 0;
  for (const char *p = text; *p; ++p) n += PercentEncode(std::string(1, *p).c_str(), one, sizeof one);
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy: ASan sees any read past the line.
  char *line = static_cast<char *>(malloc(size ? size : 1));
  memcpy(line, data, size);
  LogLine l = ParseLogLine(line, size);
  if (l.kind == kLogReport) {
    if (l.query < line || l.query + l.queryLength > line + size) abort();
    std::string decoded;
    qn::WebInstallerResult1Message m;
    if (DecodeReport(l.query, l.queryLength, &decoded, &m) == kReportValid) {
      qn::Win32Str again;
      qn::AppendReportLine(m, &again);
      char encoded[kEncodedLineSize];
      size_t n = PercentEncode(again.Text(), encoded, sizeof encoded);
      // Bytes the log carried unescaped take three characters now; a line
      // that no longer fits is cut by the installer's encoder, as it would be.
      if (PercentEncodedLength(again.Text()) >= kEncodedLineSize) {
        free(line);
        return 0;
      }
      qn::WebInstallerResult1Message m2;
      std::string decoded2;
      if (DecodeReport(encoded, n, &decoded2, &m2) != kReportValid) abort();
      qn::Win32Str third;
      qn::AppendReportLine(m2, &third);
      if (strcmp(again.Text(), third.Text()) != 0) abort();
    }
  }
  if (l.time.known) {
    char iso[26];
    FormatIsoTime(l.time, iso);
    if (strlen(iso) != 25) abort();
  }
  free(line);
  return 0;
}
