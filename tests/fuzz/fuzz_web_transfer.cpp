// The body transfer of a download on arbitrary answers: the first four bytes
// are the announced content length, then each piece is a length byte (0 ends
// the body) and that many bytes. The file must receive exactly the pieces
// read, nothing when the first one does not start with "MZ", and the result
// must be 0 exactly when the announced length arrived. The same bytes, read
// as header text and three numbers at their end, go through the
// Content-Range parser and the decision on a range answer: only a 206 that
// starts at the bytes written and ends at the first answer's total may be
// appended.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/result_codes.h"
#include "payload/format/byte_reader.h"
#include "web/resume_plan.h"
#include "web/transfer_body.h"

namespace {

struct Answer {
  const uint8_t *data;
  size_t size;
  size_t at;
  uint8_t written[1 << 16];
  size_t writtenSize;
  size_t reads;
};

void Wait(RunProgress *) {}

bool Read(void *request, uint8_t *buffer, uint32_t size, uint32_t *got) {
  Answer *a = static_cast<Answer *>(request);
  a->reads++;
  if (size != kDownloadPieceSize) abort();
  uint32_t n = 0;
  if (a->at < a->size) {
    n = a->data[a->at++];
    if (n > a->size - a->at) n = static_cast<uint32_t>(a->size - a->at);
    memcpy(buffer, a->data + a->at, n);
    a->at += n;
  }
  *got = n;
  return true;
}

bool Write(void *file, const uint8_t *bytes, uint32_t n, uint32_t *written) {
  Answer *a = static_cast<Answer *>(file);
  if (a->writtenSize + n > sizeof a->written) abort();
  memcpy(a->written + a->writtenSize, bytes, n);
  a->writtenSize += n;
  *written = n;
  return true;
}

uint32_t LastError() { return 0; }

const BodyTransferOps kOps = {
    .waitWhileAsked = Wait,
    .read = Read,
    .write = Write,
    .lastError = LastError,
};

// The input as a Content-Range value, and its last 12 bytes as the bytes
// written, the first answer's length and the range answer's length.
void CheckRangeAnswer(const uint8_t *data, size_t size) {
  if (size < 12) return;
  const uint8_t *numbers = data + size - 12;
  char text[256];
  size_t n = size - 12 < sizeof text - 1 ? size - 12 : sizeof text - 1;
  memcpy(text, data, n);
  text[n] = 0;
  uint32_t first = 0, last = 0, total = 0;
  bool parsed = ParseContentRange(text, &first, &last, &total);
  if (parsed && !(first <= last && last < total)) abort();
  PartialDownload partial = {};
  AnswerHead start = {200, LoadLe32(numbers + 4), nullptr, "\"e\"", nullptr};
  StartWholeFile(&partial, start);
  partial.bytesWritten = LoadLe32(numbers);
  char headers[kValidatorSize + 64];
  if (!RangeRequestHeaders(partial, headers, sizeof headers)) abort();
  const uint32_t statuses[] = {200, 206, 416, 500};
  for (uint32_t status : statuses) {
    AnswerHead answer = {status, LoadLe32(numbers + 8), text, nullptr, nullptr};
    AnswerAction action = DecideAnswer(partial, answer);
    if (action == kAnswerAppend &&
        !(status == 206 && CanResume(partial) && parsed && first == partial.bytesWritten && total == partial.total &&
          last == total - 1 && (answer.contentLength == 0 || answer.contentLength == last - first + 1)))
      abort();
    if (status == 200 && action != kAnswerWhole) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CheckRangeAnswer(data, size);
  if (size < 4 || size > 30000) return 0;
  static Answer a;
  a.data = data + 4;
  a.size = size - 4;
  a.at = 0;
  a.writtenSize = 0;
  a.reads = 0;
  uint32_t length = LoadLe32(data);
  uint32_t error = 0;
  RunProgress progress = {};
  int result = TransferBody(&progress, &a, &a, length, kOps, &error);
  // What the pieces held, in order, up to the empty one that ends the body.
  uint8_t body[1 << 16];
  size_t bodySize = 0;
  for (size_t at = 0; at < a.size;) {
    size_t n = a.data[at++];
    if (n == 0) break;
    if (n > a.size - at) n = a.size - at;
    memcpy(body + bodySize, a.data + at, n);
    bodySize += n;
    at += n;
  }
  bool marked = bodySize < 2 || a.data[0] < 2 || (a.data[1] == 'M' && a.data[2] == 'Z');
  if (!marked) {
    if (result != kResultBadBody || a.writtenSize != 0 || a.reads != 1) abort();
    return 0;
  }
  if (a.writtenSize != bodySize || memcmp(a.written, body, bodySize) != 0) abort();
  if ((result == 0) != (bodySize == length)) abort();
  if (result != 0 && result != kResultBadBody) abort();
  return 0;
}
