// DownloadToFile over WinINet. The body itself is streamed by TransferBody.
#include "common/result_codes.h"
#include "common/wininet_win.h"
#include "report/result_message.h"
#include "ui/progress_window_win.h"
#include "web/download.h"
#include "web/transfer_body.h"

namespace {

// What TransferBody passes back to ReadPiece as its request.
struct OpenRequest {
  InternetReadFileFn readFile;
  HINTERNET handle;
};

// A numeric header of the answer; 0 when the query fails.
DWORD QueryNumber(const WinInet &w, HINTERNET request, DWORD what) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (!w.queryInfo(request, what | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr)) return 0;
  return value;
}

void WaitWhileAsked() {
  EnterCriticalSection(&ProgressLock);
  LeaveCriticalSection(&ProgressLock);
}

bool ReadPiece(void *request, uint8_t *buffer, uint32_t size, uint32_t *got) {
  const OpenRequest *open = static_cast<const OpenRequest *>(request);
  DWORD n = 0;
  BOOL ok = open->readFile(open->handle, buffer, size, &n);
  *got = n;
  return ok != FALSE;
}

bool WritePiece(void *file, const uint8_t *bytes, uint32_t n, uint32_t *written) {
  DWORD done = 0;
  BOOL ok = WriteFile(static_cast<HANDLE>(file), bytes, n, &done, nullptr);
  *written = done;
  return ok != FALSE;
}

uint32_t LastError() { return GetLastError(); }

const BodyTransferOps kTransferOps = {
    .waitWhileAsked = WaitWhileAsked,
    .read = ReadPiece,
    .write = WritePiece,
    .lastError = LastError,
};

// Steps from opening the Internet handle to closing it; the result code.
int Transfer(const WinInet &w, const char *address, void *file, uint32_t *error) {
  HINTERNET internet = w.open(kInternetUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet) {
    *error = GetLastError();
    return kResultNoConnection;
  }
  HINTERNET request = w.openUrl(internet, address, nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_UI, 0);
  if (!request) {
    *error = GetLastError();
    w.close(internet);
    return kResultAddressNotOpened;
  }
  DWORD contentLength = QueryNumber(w, request, HTTP_QUERY_CONTENT_LENGTH);
  DWORD status = QueryNumber(w, request, HTTP_QUERY_STATUS_CODE);
  int result = kResultHttpStatus;
  if (status == 200) {
    OpenRequest open = {w.readFile, request};
    result = TransferBody(&open, file, contentLength, kTransferOps, error);
  }
  w.close(request);
  w.close(internet);
  return result;
}

}  // namespace

int DownloadToFile(const char *address, void *file) {
  DWORD start = GetTickCount();
  DownloadProgress.downloading = true;
  uint32_t error = 0;
  WinInet w;
  int result;
  if (LoadWinInet(&w)) {
    result = Transfer(w, address, file, &error);
  } else {
    error = GetLastError();
    result = kResultNoConnection;
  }
  qn::ResultReport.downloadMs = static_cast<uint32_t>(GetTickCount() - start);
  qn::ResultReport.downloadError = error;
  return result;
}
