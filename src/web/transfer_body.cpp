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
  // Without a length a body may run on for ever (the server decides when it
  // ends): it is cut where no installer can reach.
  uint32_t limit = total != 0 ? total : kMaxDownloadSize;
  // An installer that large could never run: nothing of it is fetched.
  if (total > kMaxDownloadSize || offset > limit) return kResultBadBody;
  uint8_t buffer[kDownloadPieceSize];
  uint32_t received = offset;
  for (bool first = offset == 0;; first = false) {
    ops.waitWhileAsked(progress);
    uint32_t got = 0;
    if (!ops.read(request, buffer, kDownloadPieceSize, &got)) {
      *error = ops.lastError();
      return kResultNoConnection;
    }
    if (first && !StartsLikeExecutable(buffer, got)) return kResultBadBody;
    if (got == 0) return received == total ? 0 : kResultBadBody;
    // A piece past the limit is not written: the file never holds more
    // than the body may bring, and one that reached its announced length
    // is whole and cannot be continued.
    if (got > limit - received) return kResultBadBody;  // received <= limit throughout
    uint32_t written = 0;
    bool ok = ops.write(file, buffer, got, &written);
    received += written <= got ? written : 0;
    *fileBytes = received;
    if (!ok) {
      *error = ops.lastError();
      return kResultOutOfMemory;
    }
    if (written < got) return kResultOutOfMemory;
    progress->bytesDone += got;
    if (progress->abortRequested) return kResultCancelled;
  }
}
