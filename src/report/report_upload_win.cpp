// The upload of the report line: one HTTPS GET from a thread of its own,
// without reading the answer. WinINet is loaded at run time from the system
// directory.
#include <windows.h>
#include <wininet.h>
#include <stdlib.h>

#include "common/system_library_win.h"
#include "report/report_upload.h"

namespace {

const char kUserAgent[] = "QuarnelBetaInstaller/1.0";

typedef HINTERNET(WINAPI *InternetOpenAFn)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD);
typedef HINTERNET(WINAPI *InternetOpenUrlAFn)(HINTERNET, LPCSTR, LPCSTR, DWORD, DWORD, DWORD_PTR);
typedef BOOL(WINAPI *InternetCloseHandleFn)(HINTERNET);

void Get(const char *address) {
  HMODULE wininet = LoadSystemLibrary(L"wininet.dll");
  if (!wininet) return;
  InternetOpenAFn open = reinterpret_cast<InternetOpenAFn>(GetProcAddress(wininet, "InternetOpenA"));
  InternetOpenUrlAFn openUrl = reinterpret_cast<InternetOpenUrlAFn>(GetProcAddress(wininet, "InternetOpenUrlA"));
  InternetCloseHandleFn close = reinterpret_cast<InternetCloseHandleFn>(GetProcAddress(wininet, "InternetCloseHandle"));
  if (!open || !openUrl || !close) return;
  HINTERNET internet = open(kUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet) return;
  HINTERNET request = openUrl(internet, address, nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI, 0);
  if (request) close(request);
  close(internet);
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
