// The result report: a record that the run owns (in its RunProgress) and
// fills while it works, sent once at the end of a web-installer run as one
// tab-separated line (see kReportFields in report/report_fields.h for the
// field order).
#pragma once
#include <stdint.h>

#include "report/log_str.h"

namespace qn {

class Message {
 public:
  virtual void Send() = 0;
};

// Text fields point at strings owned elsewhere (the options, the run) and
// are never freed through the record; a reset points them at "".
class WebInstallerResult1Message : public Message {
 public:
  WebInstallerResult1Message();
  // Builds the line and uploads it, waiting at most 5000 ms for the upload.
  void Send() override;

  const char *name;
  int32_t version;
  int64_t downloadMs;
  int64_t contentLength;
  int64_t downloadRetries;
  int64_t downloadError;
  int64_t installerRunMs;
  int64_t result;
  int64_t installerExitCode;
  uint8_t closeRequested;
  uint8_t minimised;
  uint8_t backgroundClicked;
  uint8_t cancelConfirmed;
  uint8_t reserved14;
  uint8_t reserved15;
  uint8_t deactivated;
  uint8_t errorShown;
  const char *reserved18;
  uint8_t dockedToCorner;
  uint8_t backgroundButtonShown;
  int64_t windowX0;
  int64_t windowY0;
  int64_t windowX;
  int64_t windowY;
  const char *installerName;
  const char *uid;
  const char *osVersion;
};

// Appends the 27 fields of the record to out in the order of kReportFields,
// separated by single tabs.
void AppendReportLine(const WebInstallerResult1Message &message, LogStr *out);

}  // namespace qn
