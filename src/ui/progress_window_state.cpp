/*
 * Copies the four download fields with one atomic load each, so the copy may mix moments.
 */
#include "ui/progress_window_state.h"

DownloadProgressRecord ReadDownloadProgress(const RunProgress &progress) {
  DownloadProgressRecord copy;
  copy.bytesDone = progress.bytesDone;
  copy.bytesTotal = progress.bytesTotal;
  copy.downloading = progress.downloading;
  copy.retryCountdown = progress.retryCountdown;
  return copy;
}
