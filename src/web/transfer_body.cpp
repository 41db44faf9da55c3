#include "web/transfer_body.h"

#include "common/result_codes.h"
#include "report/result_message.h"

// A first piece of 0 or 1 bytes cannot show the mark and passes; the length
// check still catches a body that ends there.
static bool StartsLikeExecutable(const uint8_t *bytes, uint32_t n) {
  return n < 2 || (bytes[0] == 'M' && bytes[1] == 'Z');
}

int TransferBody(RunProgress *progress, void *request, void *file, uint32_t contentLength, const BodyTransferOps &ops,
                 uint32_t *error) {
  uint32_t fileBytes = 0;
  return TransferBodyAt(progress, request, file, 0, contentLength, ops, &fileBytes, error);
}

int TransferBodyAt(RunProgress *progress, void *request, void *file, uint32_t offset, uint32_t total,
                   const BodyTransferOps &ops, uint32_t *fileBytes, uint32_t *error) {
  progress->bytesTotal = total;
  progress->bytesDone = offset;
  progress->report.contentLength = total;
  *fileBytes = offset;
  if (progress->abortRequested) return kResultCancelled;
  uint8_t buffer[kDownloadPieceSize];
  // 64 bits: a body longer than announced must not wrap round to the total.
  uint64_t received = offset;
  for (bool first = offset == 0;; first = false) {
    ops.waitWhileAsked(progress);
    uint32_t got = 0;
    if (!ops.read(request, buffer, kDownloadPieceSize, &got)) {
      *error = ops.lastError();
      return kResultNoConnection;
    }
    if (first && !StartsLikeExecutable(buffer, got)) return kResultBadBody;
    if (got == 0) return received == total ? 0 : kResultBadBody;
    uint32_t written = 0;
    bool ok = ops.write(file, buffer, got, &written);
    received += written <= got ? written : 0;
    *fileBytes = received > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(received);
    if (!ok) {
      *error = ops.lastError();
      return kResultOutOfMemory;
    }
    if (written < got) return kResultOutOfMemory;
    progress->bytesDone += got;
    if (progress->abortRequested) return kResultCancelled;
  }
}
