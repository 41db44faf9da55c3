// State shared between the run thread and the progress window's thread.
// Each field has one writer thread and is read without a lock: readers
// tolerate stale or mixed values, since the window repaints every 30 ms.
#pragma once
#include <stdint.h>

struct DownloadProgressRecord {
  uint32_t bytesDone;       // bytes of the current download written so far
  uint32_t bytesTotal;      // the response's content length; 0 when unknown
  bool downloading;         // a download attempt is in progress
  uint32_t retryCountdown;  // seconds before the next attempt; 0 when not waiting
};

// Written by the download; polled by the window.
extern volatile DownloadProgressRecord DownloadProgress;
// Set once, by the window after the user confirmed cancelling.
extern volatile bool AbortRequested;
// Set by the web install when its download phase has ended.
extern volatile bool DownloadPhaseOver;

// One copy of all four fields.
DownloadProgressRecord ReadDownloadProgress();

// Private messages of the progress window. Hide: posted, both parameters 0.
// Error dialog: sent with the result code in the first parameter; answers 1
// when the user chose Retry.
enum {
  kErrorDialogMessage = 0x0400 + 123,  // WM_USER + 123
  kHideProgressWindowMessage = 0x0400 + 124,  // WM_USER + 124
};
