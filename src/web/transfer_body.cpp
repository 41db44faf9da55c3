#include "web/transfer_body.h"

#include "common/result_codes.h"
#include "report/result_message.h"
#include "ui/progress_window_state.h"

// A first piece of 0 or 1 bytes cannot show the mark and passes; the length
// check still catches a body that ends there.
static bool StartsLikeExecutable(const uint8_t *bytes, uint32_t n) {
  return n < 2 || (bytes[0] == 'M' && bytes[1] == 'Z');
}

int TransferBody(void *request, void *file, uint32_t contentLength, const BodyTransferOps &ops, uint32_t *error) {
  DownloadProgress.bytesTotal = contentLength;
  DownloadProgress.bytesDone = 0;
  qn::ResultReport.contentLength = contentLength;
  if (AbortRequested) return kResultCancelled;
  uint8_t buffer[kDownloadPieceSize];
  uint32_t received = 0;
  for (bool first = true;; first = false) {
    ops.waitWhileAsked();
    uint32_t got = 0;
    if (!ops.read(request, buffer, kDownloadPieceSize, &got)) {
      *error = ops.lastError();
      return kResultNoConnection;
    }
    if (first && !StartsLikeExecutable(buffer, got)) return kResultBadBody;
    if (got == 0) return received == contentLength ? 0 : kResultBadBody;
    uint32_t written = 0;
    if (!ops.write(file, buffer, got, &written)) {
      *error = ops.lastError();
      return kResultOutOfMemory;
    }
    if (written < got) return kResultOutOfMemory;
    DownloadProgress.bytesDone += got;
    received += got;
    if (AbortRequested) return kResultCancelled;
  }
}
