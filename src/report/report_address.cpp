/*
 * Places the percent-encoded report line as the "m" query value of an HTTPS address on the log
 * host.
 */
#include "common/text.h"
#include "report/percent_encode.h"
#include "report/report_upload.h"

char *BuildReportAddress(const char *line) {
  char encoded[kEncodedLineSize];
  PercentEncode(line, encoded, sizeof encoded);
  return ConcatStrings(4, "https://", kReportLogHost, "/?m=", encoded);
}
