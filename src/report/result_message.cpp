#include "report/result_message.h"

#include "common/text.h"
#include "report/report_fields.h"
#include "report/report_upload.h"

namespace qn {

static void ClearRunFields(WebInstallerResult1Message *m) {
  m->downloadMs = 0;
  m->contentLength = 0;
  m->downloadRetries = 0;
  m->downloadError = 0;
  m->installerRunMs = 0;
  m->result = 0;
  m->installerExitCode = 0;
  m->closeRequested = 0;
  m->minimised = 0;
  m->backgroundClicked = 0;
  m->cancelConfirmed = 0;
  m->reserved14 = 0;
  m->reserved15 = 0;
  m->deactivated = 0;
  m->errorShown = 0;
  m->reserved18 = "";
  m->dockedToCorner = 0;
  m->backgroundButtonShown = 0;
  m->windowX0 = 0;
  m->windowY0 = 0;
  m->windowX = 0;
  m->windowY = 0;
  m->installerName = "";
  m->uid = "";
  m->osVersion = "";
}

WebInstallerResult1Message::WebInstallerResult1Message() : name("WebInstallerResult"), version(1) {
  ClearRunFields(this);
}

// Fields are separated by tabs and the line ends the record, so a control
// character inside a text (a tab or line break in a file name) would shift
// every field after it: each one becomes a blank.
static void AppendTextField(LogStr *out, const char *text) {
  char chunk[64];
  size_t n = 0;
  for (const char *p = text; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    chunk[n++] = c < 0x20 || c == 0x7F ? ' ' : *p;
    if (n == sizeof chunk - 1) {
      chunk[n] = 0;
      out->AddString(chunk);
      n = 0;
    }
  }
  chunk[n] = 0;
  out->AddString(chunk);
}

void AppendReportLine(const WebInstallerResult1Message &m, LogStr *out) {
  for (int i = 0; i < kReportFieldCount; ++i) {
    const ReportField &f = kReportFields[i];
    if (i > 0) out->AddSeparator();
    switch (f.kind) {
      case kReportText:
        AppendTextField(out, m.*f.text);
        break;
      case kReportInt64:
        out->AddInt64(m.*f.int64);
        break;
      default:  // signed 32-bit and byte fields are both appended with AddInt32
        out->AddInt32(static_cast<int32_t>(ReportFieldNumber(m, f)));
        break;
    }
  }
}

// The builder lives only while the line is made; the upload gets a copy of
// its own, because an upload that outlasts the wait runs on after Send has
// returned.
void WebInstallerResult1Message::Send() {
  Win32Str builder;
  AppendReportLine(*this, &builder);
  const char *line = builder.Text();
  char *copy = line ? DupString(line) : nullptr;
  if (copy) UploadReportLine(copy);
}

}  // namespace qn
