// DownloadToFile and DownloadContinuing over WinINet. The body itself is streamed by TransferBody.
#include "common/result_codes.h"
#include "common/wininet_win.h"
#include "report/result_message.h"
#include "ui/progress_window_win.h"
#include "web/download.h"
#include "web/resume_plan.h"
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
    .waitWhileAsked = PassProgressLock,
    .read = ReadPiece,
    .write = WritePiece,
    .lastError = LastError,
};

// A text header of the answer as ASCII into out; false when it is absent,
// longer than the buffer or not ASCII.
bool QueryText(const WinInet &w, HINTERNET request, DWORD what, char *out, DWORD size) {
  WCHAR wide[kValidatorSize];
  DWORD bytes = sizeof wide;
  if (!w.queryInfo(request, what, wide, &bytes, nullptr)) return false;
  DWORD units = bytes / sizeof(WCHAR);
  if (units >= size || units >= kValidatorSize) return false;
  for (DWORD i = 0; i < units; i++) {
    if (wide[i] == 0 || wide[i] > 0x7E) return false;
    out[i] = static_cast<char>(wide[i]);
  }
  out[units] = 0;
  return true;
}

// Cuts the file to size bytes and places the next write there: 0 for a
// body that starts the file anew, the bytes written for one that continues it.
bool CutFileAt(HANDLE file, uint32_t size) {
  LARGE_INTEGER at;
  at.QuadPart = size;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// A file shorter than the record says (changed since) is not continued.
bool FileHolds(HANDLE file, uint32_t bytes) {
  LARGE_INTEGER size;
  return GetFileSizeEx(file, &size) && size.QuadPart >= bytes;
}

// One request for the address, a range request when the record allows it;
// the result code. *restart is set when the answer did not fit and the whole
// file must be asked for.
int Request(RunProgress *progress, const WinInet &w, HINTERNET internet, const char *address, HANDLE file,
            PartialDownload *partial, uint32_t *error, bool *restart) {
  *restart = false;
  char headers[sizeof "Range: bytes=4294967295-\r\nIf-Range: \r\n" + kValidatorSize];
  if (!FileHolds(file, partial->bytesWritten) || !RangeRequestHeaders(*partial, headers, sizeof headers))
    ForgetPartial(partial);
  bool ranged = CanResume(*partial);
  // Always from the network, and never into the URL cache: the body goes to
  // the file alone, with no second copy of the installer left behind.
  HINTERNET request = w.openUrl(internet, address, ranged ? headers : nullptr, ranged ? static_cast<DWORD>(-1L) : 0,
                                INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI, 0);
  if (!request) {
    *error = GetLastError();
    return kResultAddressNotOpened;
  }
  char contentRange[kValidatorSize], etag[kValidatorSize], lastModified[kValidatorSize];
  AnswerHead head = {};
  head.contentLength = QueryNumber(w, request, HTTP_QUERY_CONTENT_LENGTH);
  head.status = QueryNumber(w, request, HTTP_QUERY_STATUS_CODE);
  if (QueryText(w, request, HTTP_QUERY_CONTENT_RANGE, contentRange, sizeof contentRange))
    head.contentRange = contentRange;
  if (QueryText(w, request, HTTP_QUERY_ETAG, etag, sizeof etag)) head.etag = etag;
  if (QueryText(w, request, HTTP_QUERY_LAST_MODIFIED, lastModified, sizeof lastModified))
    head.lastModified = lastModified;
  int result = kResultHttpStatus;
  OpenRequest open = {w.readFile, request};
  AnswerAction action = DecideAnswer(*partial, head);
  if (action == kAnswerWhole) StartWholeFile(partial, head);
  switch (action) {
    case kAnswerWhole:
    case kAnswerAppend:
      if (!CutFileAt(file, partial->bytesWritten)) {
        *error = GetLastError();
        result = kResultOutOfMemory;
        break;
      }
      result = TransferBodyAt(progress, &open, file, partial->bytesWritten, partial->total, kTransferOps,
                              &partial->bytesWritten, error);
      break;
    case kAnswerRestart:
      ForgetPartial(partial);
      *restart = true;
      break;
    case kAnswerRefused:
      break;
  }
  w.close(request);
  return result;
}

// Steps from opening the Internet handle to closing it; the result code. A
// range answer that does not fit is followed at once by a request for the
// whole file, which cannot ask for a restart again.
int Transfer(RunProgress *progress, const WinInet &w, const char *address, HANDLE file, PartialDownload *partial,
             uint32_t *error) {
  HINTERNET internet = w.open(kInternetUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet) {
    *error = GetLastError();
    return kResultNoConnection;
  }
  bool restart = false;
  int result = Request(progress, w, internet, address, file, partial, error, &restart);
  if (restart) result = Request(progress, w, internet, address, file, partial, error, &restart);
  w.close(internet);
  return result;
}

}  // namespace

int DownloadContinuing(RunProgress *progress, const char *address, void *file, PartialDownload *partial) {
  DWORD start = GetTickCount();
  progress->downloading = true;
  uint32_t error = 0;
  WinInet w;
  int result;
  if (LoadWinInet(&w)) {
    result = Transfer(progress, w, address, static_cast<HANDLE>(file), partial, &error);
  } else {
    error = GetLastError();
    result = kResultNoConnection;
  }
  progress->report.downloadMs = static_cast<uint32_t>(GetTickCount() - start);
  progress->report.downloadError = error;
  return result;
}

int DownloadToFile(RunProgress *progress, const char *address, void *file) {
  PartialDownload partial = {};
  return DownloadContinuing(progress, address, file, &partial);
}
