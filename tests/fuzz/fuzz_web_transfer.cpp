// The body transfer of a download on arbitrary answers: the first four bytes
// are the announced content length, then each piece is a length byte (0 ends
// the body) and that many bytes. The file must receive exactly the pieces
// read, nothing when the first one does not start with "MZ", and the result
// must be 0 exactly when the announced length arrived.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/result_codes.h"
#include "payload/byte_reader.h"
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

void Wait() {}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 30000) return 0;
  static Answer a;
  a.data = data + 4;
  a.size = size - 4;
  a.at = 0;
  a.writtenSize = 0;
  a.reads = 0;
  uint32_t length = LoadLe32(data);
  uint32_t error = 0;
  int result = TransferBody(&a, &a, length, kOps, &error);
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
