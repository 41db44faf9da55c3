#include "ui/progress_window_state.h"

SharedDownloadProgress DownloadProgress;
std::atomic<bool> AbortRequested;
std::atomic<bool> DownloadPhaseOver;

DownloadProgressRecord ReadDownloadProgress() {
  DownloadProgressRecord copy;
  copy.bytesDone = DownloadProgress.bytesDone;
  copy.bytesTotal = DownloadProgress.bytesTotal;
  copy.downloading = DownloadProgress.downloading;
  copy.retryCountdown = DownloadProgress.retryCountdown;
  return copy;
}
