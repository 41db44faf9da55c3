// The record shared between the run thread and the progress window's
// thread: the start of the run makes it and hands it to the window and the
// web install. Each field has one writer thread and is read without a lock:
// readers tolerate stale or mixed values, since the window repaints every
// 30 ms. The fields the window polls are atomic, so that a read never races
// a write.
#pragma once
#include <stdint.h>

#include <atomic>

#include "report/result_message.h"

// One reading of the shared progress record.
struct DownloadProgressRecord {
  uint32_t bytesDone;       // bytes of the current download written so far
  uint32_t bytesTotal;      // the response's content length; 0 when unknown
  bool downloading;         // a download attempt is in progress
  uint32_t retryCountdown;  // seconds before the next attempt; 0 when not waiting
};

struct RunProgress {
  // Written by the download, polled by the window; as in DownloadProgressRecord.
  std::atomic<uint32_t> bytesDone;
  std::atomic<uint32_t> bytesTotal;
  std::atomic<bool> downloading;
  std::atomic<uint32_t> retryCountdown;
  // Set once, by the window after the user confirmed cancelling.
  std::atomic<bool> abortRequested;
  // Set by the web install when its download phase has ended.
  std::atomic<bool> downloadPhaseOver;
  // Set before the window starts: the update run's window has no close box.
  bool updateStyle;
  // The run's result report. The window, the error dialog, the download and
  // the run each write fields of their own; the run reads the whole record
  // only after the window is hidden, to send it.
  qn::WebInstallerResult1Message report;
  // Held by the window while it asks whether to cancel (a lock of the
  // system's, set up by InitProgressLock in ui/progress_window_win.h); the
  // download passes through it before every read, so it pauses while the
  // question is open.
  alignas(8) unsigned char cancelQuestionLock[48];
};

// One copy of the four download fields.
DownloadProgressRecord ReadDownloadProgress(const RunProgress &progress);

// Private messages of the progress window. Hide: posted, both parameters 0.
// Error dialog: sent with the result code in the first parameter; answers 1
// when the user chose Retry.
enum {
  kErrorDialogMessage = 0x0400 + 123,  // WM_USER + 123
  kHideProgressWindowMessage = 0x0400 + 124,  // WM_USER + 124
};
