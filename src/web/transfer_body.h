// The body of a 200 answer streamed into a file in pieces: the part of the
// download that needs no Internet library, so that its checks (the "MZ"
// start, the announced length, cancelling) run the same on every system.
#pragma once
#include <stdint.h>

#include "ui/progress_window_state.h"

const uint32_t kDownloadPieceSize = 16384;

// The calls the transfer makes; request and file are passed through.
struct BodyTransferOps {
  void (*waitWhileAsked)(RunProgress *progress);  // returns at once unless the cancel question is open
  bool (*read)(void *request, uint8_t *buffer, uint32_t size, uint32_t *got);
  bool (*write)(void *file, const uint8_t *bytes, uint32_t n, uint32_t *written);
  uint32_t (*lastError)();
};

// Sets the progress record's bytes total and done and the report's contentLength,
// then reads pieces of kDownloadPieceSize bytes and writes each to the file
// until the body ends.
// Returns:
//   kResultSuccess - the body had exactly contentLength bytes
//   kResultOutOfMemory - a write failed or was short
//   kResultCancelled - the record's abortRequested (checked before the first
//     read and after every written piece)
//   kResultNoConnection - a read failed
//   kResultBadBody - the first piece does not start with "MZ" (nothing is
//     written then) or the length differs
// *error receives the system's error code of a failed read or write and is
// left alone otherwise.
int TransferBody(RunProgress *progress, void *request, void *file, uint32_t contentLength, const BodyTransferOps &ops,
                 uint32_t *error);

// The same for a body that continues a file of which offset bytes are
// already written (offset 0: a whole body, as TransferBody): bytes total is
// the whole file's length and bytes done starts at offset, so that the bar
// and the time left go on from there. A continued body is not examined for
// "MZ" (the file's start was, when it arrived); the body must bring the file
// to exactly total bytes. *fileBytes receives the bytes the file holds from
// its start when the call ends, whatever the result.
int TransferBodyAt(RunProgress *progress, void *request, void *file, uint32_t offset, uint32_t total,
                   const BodyTransferOps &ops, uint32_t *fileBytes, uint32_t *error);
