// Time-left estimate of a download: a ring of the last 8 transfer rates,
// sampled at most once a second, and a shown value that falls at once but
// rises only by a margin, so that the status line does not flicker.
#pragma once
#include <stdint.h>

enum { kRateSamples = 8 };

struct TimeLeftEstimator {
  uint32_t sampleTime;  // tick count of the last sample; 0 while there is none
  uint32_t sampleBytes;  // bytes done at the last sample
  uint32_t rates[kRateSamples];  // bytes per second
  uint32_t validRates;  // 0 to kRateSamples
  uint32_t rateCounter;  // the next rate goes to slot rateCounter % kRateSamples
  uint32_t secondsShown;
  uint32_t averageRate;  // bytes per second
};

// Feeds one progress reading taken at tick count now and updates the shown
// seconds left. A reading below the last sample (a download started again)
// begins sampling afresh.
void FeedTimeLeftEstimator(TimeLeftEstimator *e, uint32_t now, uint32_t bytesDone, uint32_t bytesTotal);

// One reading of the progress window: fed while the bar shows a percentage.
// While it runs as a marquee (between attempts, or a response without a
// content length) the estimate is dropped, so that the status line never
// shows the time left of an earlier attempt.
void TrackTimeLeft(TimeLeftEstimator *e, uint32_t now, bool marquee, uint32_t bytesDone, uint32_t bytesTotal);
