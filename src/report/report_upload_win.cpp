// The upload of the report line: one HTTPS GET from a thread of its own,
// without reading the answer.
#include <stdlib.h>

#include "common/wininet_win.h"
#include "report/report_upload.h"

namespace {

void Get(const char *address) {
  WinInet w;
  if (!LoadWinInet(&w)) return;
  HINTERNET internet = w.open(kInternetUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet) return;
  HINTERNET request = w.openUrl(internet, address, nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI, 0);
  if (request) w.close(request);
  w.close(internet);
}

DWORD WINAPI UploadThread(void *parameter) {
  char *line = static_cast<char *>(parameter);
  char *address = BuildReportAddress(line);
  if (address) Get(address);
  free(address);
  free(line);
  return 0;
}

}  // namespace

void UploadReportLine(char *line) {
  HANDLE thread = CreateThread(nullptr, 0, UploadThread, line, 0, nullptr);
  if (!thread) {
    free(line);
    return;
  }
  WaitForSingleObject(thread, kReportUploadWaitMs);
  CloseHandle(thread);
}
