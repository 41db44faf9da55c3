// What the progress window shows for one reading of the shared progress
// record: the status line, whether the bar runs as a marquee, and its
// position otherwise.
#pragma once
#include <stdint.h>

#include "ui/progress_window_state.h"

enum { kStatusTextSize = 256 };

// The marquee runs unless a download with a known total is in progress.
bool MarqueeWanted(const DownloadProgressRecord &progress);

// Percent done, 0 to 100: done / (total / 100) in signed 32-bit arithmetic;
// 0 when the total is below 100 or, as a signed number, negative.
int ProgressBarPosition(uint32_t bytesDone, uint32_t bytesTotal);

// The status line from the active message table into out[kStatusTextSize]:
// "Aborting..." after a confirmed cancel, else the retry countdown while one
// runs, else "Downloading Quarnel..." with the time left when secondsLeft is
// not 0, else "Installing Quarnel...".
void ComposeStatusText(const DownloadProgressRecord &progress, bool abortRequested, uint32_t secondsLeft,
                       char out[kStatusTextSize]);

