// The body transfer of a download: the "MZ" start, the announced length,
// failed and short writes, and cancelling between pieces.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/result_codes.h"
#include "report/result_message.h"
#include "ui/progress_window_state.h"
#include "web/transfer_body.h"

namespace {

// The record the run would share with the progress window.
RunProgress g_progress;

// The answer's body as the pieces the reads deliver, and what the file got.
struct FakeTransfer {
  // Each entry is returned by the read with the same index, so pieces[0] answers the first read; a
  // read past the last piece gets nothing, which ends the body.
  std::vector<std::string> pieces;
  size_t failReadAt = SIZE_MAX;   // this read fails with error 12030
  size_t failWriteAt = SIZE_MAX;  // this write fails with error 112
  size_t shortWriteAt = SIZE_MAX; // this write takes one byte less
  // After the write with this index, the shared progress record is asked to cancel, so the
  // transfer must stop at its next cancel check rather than inside the piece.
  size_t abortAfterWrite = SIZE_MAX;
  // Read and Write receive the same object in these tests, so these counters and the error field
  // see both sides of one transfer.
  size_t reads = 0, writes = 0, waits = 0;
  uint32_t lastReadSize = 0;
  uint32_t error = 0;
  std::string file;
};

FakeTransfer *g_transfer;

void Wait(RunProgress *) { g_transfer->waits++; }

bool Read(void *request, uint8_t *buffer, uint32_t size, uint32_t *got) {
  FakeTransfer *t = static_cast<FakeTransfer *>(request);
  // Wait counts itself before TransferBody reads, so at read number k exactly k+1 waits must have
  // happened, one per read.
  EXPECT_EQ(t->waits, t->reads + 1) << "every read passes the cancel question first";
  size_t index = t->reads++;
  t->lastReadSize = size;
  if (index == t->failReadAt) {
    t->error = 12030;
    return false;
  }
  // Reads past the scripted pieces deliver zero bytes, so every body ends once its pieces run out.
  std::string piece = index < t->pieces.size() ? t->pieces[index] : "";
  memcpy(buffer, piece.data(), piece.size());
  *got = static_cast<uint32_t>(piece.size());
  return true;
}

bool Write(void *file, const uint8_t *bytes, uint32_t n, uint32_t *written) {
  FakeTransfer *t = static_cast<FakeTransfer *>(file);
  size_t index = t->writes++;
  if (index == t->failWriteAt) {
    t->error = 112;
    *written = 0;
    return false;
  }
  // A short write reports one byte fewer as written; for "234" only "23" reaches the file, and the
  // error field is not set.
  uint32_t taken = index == t->shortWriteAt ? n - 1 : n;
  t->file.append(reinterpret_cast<const char *>(bytes), taken);
  *written = taken;
  // The cancel flag is raised only after the bytes are appended, so the piece is already in the
  // file when the transfer sees the request.
  if (index == t->abortAfterWrite) g_progress.abortRequested = true;
  return true;
}

// Returns whatever the last failing Read or Write stored; a short write leaves it at 0.
uint32_t LastError() { return g_transfer->error; }

const BodyTransferOps kOps = {
    .waitWhileAsked = Wait,
    .read = Read,
    .write = Write,
    .lastError = LastError,
};

class Transfer : public ::testing::Test {
 protected:
  // bytesDone and bytesTotal start at 7, a value no case expects, so each check proves the
  // transfer set them itself.
  void SetUp() override {
    g_progress.abortRequested = false;
    g_progress.report = qn::WebInstallerResult1Message();
    g_progress.bytesDone = 7;
    g_progress.bytesTotal = 7;
  }
  void TearDown() override { g_progress.abortRequested = false; }

  // The same FakeTransfer serves as the request and the file, and g_transfer lets Wait and
  // LastError, which get no pointer to it, reach it too.
  int Run(FakeTransfer *t, uint32_t contentLength, uint32_t *error) {
    g_transfer = t;
    return TransferBody(&g_progress, t, t, contentLength, kOps, error);
  }
};

// Starts with "MZ" and fills by position: Exe(5) is "MZcde", since the third character is 'a'+2;
// substr keeps Exe(1) as "M".
std::string Exe(size_t n) {
  std::string s = "MZ";
  while (s.size() < n) s.push_back(static_cast<char>('a' + s.size() % 26));
  return s.substr(0, n);
}

}  // namespace

TEST_F(Transfer, EndsOfTheBody) {
  struct Case {
    const char *what;
    std::vector<std::string> pieces;
    uint32_t contentLength;
    int result;
    std::string written;
  } cases[] = {
      {"whole body in pieces", {Exe(16384), "tail"}, 16388, 0, Exe(16384) + "tail"},
      {"empty body, no length", {}, 0, 0, ""},
      {"not an executable: only the first piece is read", {"<html>", "MZ"}, 8, 54, ""},
      {"one-byte first piece passes the mark check", {"M", "QQ"}, 3, 0, "MQQ"},
      {"a later piece is never examined", {"MZ", "<html>"}, 8, 0, "MZ<html>"},
      {"no content length with a body", {"MZxx"}, 0, 54, "MZxx"},
      {"closed early", {Exe(100)}, 200, 54, Exe(100)},
      {"more than announced: the piece past it is not written", {Exe(100), "more"}, 100, 54, Exe(100)},
      {"past the length within one piece", {Exe(101)}, 100, 54, ""},
  };
  // g_progress is shared across the cases and not reset between them, so each call must overwrite
  // bytesDone, bytesTotal and the report's length.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeTransfer t;
    t.pieces = c.pieces;
    uint32_t error = 0;
    EXPECT_EQ(Run(&t, c.contentLength, &error), c.result);
    EXPECT_EQ(t.file, c.written);
    // No case here reports an error code, even those ending in 54: only failing reads and writes
    // give one.
    EXPECT_EQ(error, 0u);
    // Every read asks for a whole piece, whatever the announced length.
    EXPECT_EQ(t.lastReadSize, kDownloadPieceSize);
    EXPECT_EQ(g_progress.bytesDone, c.written.size());
    EXPECT_EQ(g_progress.bytesTotal, c.contentLength);
    EXPECT_EQ(g_progress.report.contentLength, c.contentLength);
  }
}

TEST_F(Transfer, FailedReadsAndWrites) {
  struct Case {
    const char *what;
    size_t failReadAt, failWriteAt, shortWriteAt;
    int result;
    uint32_t error;
    std::string written;
  } cases[] = {
      {"second read fails", 1, SIZE_MAX, SIZE_MAX, 50, 12030, "MZ1"},
      {"first write fails", SIZE_MAX, 0, SIZE_MAX, 11, 112, ""},
      {"second write is short: error unchanged", SIZE_MAX, SIZE_MAX, 1, 11, 99, "MZ123"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeTransfer t;
    t.pieces = {"MZ1", "234", "567"};
    t.failReadAt = c.failReadAt;
    t.failWriteAt = c.failWriteAt;
    t.shortWriteAt = c.shortWriteAt;
    // 99 is kept by the short-write case: a short write returns 11 without touching *error, while
    // failures store LastError's 112 or 12030.
    uint32_t error = 99;
    EXPECT_EQ(Run(&t, 9, &error), c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(t.file, c.written);
  }
}

TEST_F(Transfer, CancelBeforeTheFirstReadReadsNothing) {
  FakeTransfer t;
  t.pieces = {"MZ"};
  g_progress.abortRequested = true;
  uint32_t error = 0;
  EXPECT_EQ(Run(&t, 2, &error), kResultCancelled);
  EXPECT_EQ(t.reads, 0u);
  // The announced length reaches the report even though the cancel check stops the transfer before
  // any read.
  EXPECT_EQ(g_progress.report.contentLength, 2);
}

TEST_F(Transfer, CancelEndsAfterThePieceIsWritten) {
  FakeTransfer t;
  t.pieces = {"MZ1", "234", "567"};
  t.abortAfterWrite = 1;
  uint32_t error = 0;
  EXPECT_EQ(Run(&t, 9, &error), kResultCancelled);
  EXPECT_EQ(t.file, "MZ1234");
  // Write index 1 raises the cancel flag, so the check before a third read stops it: "MZ1" and
  // "234" are written and bytesDone is 6.
  EXPECT_EQ(t.reads, 2u);
  EXPECT_EQ(g_progress.bytesDone, 6u);
}

TEST_F(Transfer, ContinuedBody) {
  struct Case {
    const char *what;
    std::vector<std::string> pieces;
    size_t failReadAt;
    uint32_t offset, total;
    int result;
    uint32_t fileBytes;
  } cases[] = {
      {"the rest arrives: not examined for MZ", {"<html>", "1234"}, SIZE_MAX, 90, 100, 0, 100},
      {"breaks again after new bytes", {"abc"}, 1, 90, 100, 50, 93},
      {"ends early again", {"abc"}, SIZE_MAX, 90, 100, 54, 93},
      {"brings more than the rest: the file stays whole", {"0123456789", "x"}, SIZE_MAX, 90, 100, 54, 100},
      {"from 0 it is a whole body and examined", {"<html>"}, SIZE_MAX, 0, 6, 54, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeTransfer t;
    t.pieces = c.pieces;
    t.failReadAt = c.failReadAt;
    // TransferBodyAt is called directly here, so g_transfer must be set by hand for Wait and
    // LastError.
    g_transfer = &t;
    // fileBytes starts at 7 so that each case shows it is set to offset plus the new bytes: 90
    // plus "abc" gives 93.
    uint32_t error = 0, fileBytes = 7;
    EXPECT_EQ(TransferBodyAt(&g_progress, &t, &t, c.offset, c.total, kOps, &fileBytes, &error), c.result);
    EXPECT_EQ(fileBytes, c.fileBytes);
    EXPECT_EQ(g_progress.bytesTotal, c.total);
    EXPECT_EQ(g_progress.bytesDone, c.fileBytes) << "the bar goes on from the bytes already there";
    EXPECT_EQ(g_progress.report.contentLength, c.total) << "the whole file's length, not the range's";
  }
}

TEST_F(Transfer, ContinuedBodyCancelledBeforeItsFirstRead) {
  FakeTransfer t;
  t.pieces = {"rest"};
  g_transfer = &t;
  g_progress.abortRequested = true;
  uint32_t error = 0, fileBytes = 0;
  // Cancelled before reading, fileBytes and bytesDone still count the 96 bytes already in the
  // file.
  EXPECT_EQ(TransferBodyAt(&g_progress, &t, &t, 96, 100, kOps, &fileBytes, &error), kResultCancelled);
  EXPECT_EQ(fileBytes, 96u);
  EXPECT_EQ(g_progress.bytesDone, 96u);
  EXPECT_EQ(t.reads, 0u);
}

namespace {

// A body that never ends: every read brings a whole piece. The file only
// counts what it is given.
struct EndlessBody {
  uint64_t reads = 0;
  uint64_t written = 0;
};

// Only the first read writes "MZ", to pass the start check; each read then claims the whole
// requested size, so the body never ends.
bool ReadEndless(void *request, uint8_t *buffer, uint32_t size, uint32_t *got) {
  EndlessBody *b = static_cast<EndlessBody *>(request);
  if (b->reads++ == 0) memcpy(buffer, "MZ", 2);
  *got = size;
  return true;
}

// Every write succeeds in full, so the counted total is exactly what the transfer chose to write.
bool CountWrite(void *file, const uint8_t *, uint32_t n, uint32_t *written) {
  static_cast<EndlessBody *>(file)->written += n;
  *written = n;
  return true;
}

void NoWait(RunProgress *) {}
uint32_t NoError() { return 0; }

const BodyTransferOps kEndlessOps = {
    .waitWhileAsked = NoWait,
    .read = ReadEndless,
    .write = CountWrite,
    .lastError = NoError,
};

}  // namespace

// A server that never ends its body cannot fill the disk: the transfer ends
// by itself, no further than the largest installer the installer can hold.
TEST_F(Transfer, EndlessBodyStopsAtTheLargestInstaller) {
  // written is bytes passed to the file by this call, and reads includes the final read whose
  // piece is not written.
  struct Case {
    const char *what;
    uint32_t offset, total;
    uint64_t written;  // by this call
    uint64_t reads;
  } cases[] = {
      {"no length", 0, 0, kMaxDownloadSize / kDownloadPieceSize * kDownloadPieceSize,
       kMaxDownloadSize / kDownloadPieceSize + 1},
      {"past the announced length", 0, 5 * kDownloadPieceSize, 5 * kDownloadPieceSize, 6},
      {"a continued body past its total", 3 * kDownloadPieceSize, 5 * kDownloadPieceSize, 2 * kDownloadPieceSize, 3},
      {"a length no installer can have is not fetched", 0, kMaxDownloadSize + 1u, 0, 0},
      {"the largest length is fetched", 0, kMaxDownloadSize, kMaxDownloadSize / kDownloadPieceSize * kDownloadPieceSize,
       kMaxDownloadSize / kDownloadPieceSize + 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EndlessBody body;
    uint32_t error = 0, fileBytes = 0;
    // Every case ends with kResultBadBody, including a length above kMaxDownloadSize that is
    // refused before any read.
    EXPECT_EQ(TransferBodyAt(&g_progress, &body, &body, c.offset, c.total, kEndlessOps, &fileBytes, &error),
              kResultBadBody);
    EXPECT_EQ(body.written, c.written);
    EXPECT_EQ(body.reads, c.reads);
    // For the continued case, offset 3 pieces plus 2 written pieces gives fileBytes of 5 pieces,
    // the announced total.
    EXPECT_EQ(fileBytes, c.offset + c.written);
    EXPECT_LE(fileBytes, kMaxDownloadSize);
    EXPECT_EQ(g_progress.bytesDone, fileBytes);
  }
}
