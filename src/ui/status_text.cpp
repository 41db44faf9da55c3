/*
 * Derives the progress window's display from one download reading. It decides whether the bar runs
 * as a marquee and where it stands in percent. It also builds the status line, checked in order:
 * abort, retry countdown, downloading with time left, else installing.
 */
#include "ui/status_text.h"

#include "ui/messages.h"
#include "ui/status_text_format.h"

static const uint32_t kSecondsShownAsSeconds = 60;

bool MarqueeWanted(const DownloadProgressRecord &progress) {
  // A bar position is shown only while downloading with a known length.
  return !(progress.downloading && progress.bytesTotal != 0);
}

int ProgressBarPosition(uint32_t bytesDone, uint32_t bytesTotal) {
  int32_t total = static_cast<int32_t>(bytesTotal);
  // Totals under 100 bytes, including those that turn negative as int32, give 0; this also keeps
  // the divisor nonzero.
  if (total < 100) return 0;
  // For example, 125000 of 250000 bytes gives 125000 / 2500 = 50.
  int32_t position = static_cast<int32_t>(bytesDone) / (total / 100);
  if (position < 0) return 0;
  return position > 100 ? 100 : position;
}


void ComposeStatusText(const DownloadProgressRecord &progress, bool abortRequested, uint32_t secondsLeft,
                       char out[kStatusTextSize]) {
  BoundedText text = StartBoundedText(out, kStatusTextSize);
  if (abortRequested) {
    AppendText(&text, MessageText(kMsgAborting));
  } else if (progress.retryCountdown != 0) {
    AppendFormattedNumber(&text, MessageText(kMsgDownloadRetryIn), static_cast<int>(progress.retryCountdown));
  } else if (progress.downloading) {
    AppendText(&text, MessageText(kMsgDownloading));
    // Zero means no estimate, and nothing is appended.
    if (secondsLeft != 0 && secondsLeft < kSecondsShownAsSeconds) {
      AppendFormattedNumber(&text, MessageText(kMsgSecondsLeft), static_cast<int>(secondsLeft));
    } else if (secondsLeft != 0) {
      // Rounded to the nearest minute: 89 s is about 1 minute, 90 s about 2.
      AppendFormattedNumber(&text, MessageText(kMsgMinutesLeft),
                            static_cast<int>((static_cast<uint64_t>(secondsLeft) + 30) / 60));
    }
  } else {
    AppendText(&text, MessageText(kMsgInstalling));
  }
}
