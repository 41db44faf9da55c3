#include "ui/time_left.h"

// A rate is sampled only over more than a second and at least this much data,
// so that the first estimate is not made from a burst.
static const uint32_t kMinSampleMs = 1000;
static const uint32_t kMinSampleBytes = 16384;
static const uint32_t kMinRise = 5;

static void TakeRate(TimeLeftEstimator *e, uint32_t rate) {
  e->rates[e->rateCounter % kRateSamples] = rate;
  e->rateCounter++;
  if (e->validRates < kRateSamples) e->validRates++;
  // Empty slots are 0. The sum is kept in 64 bits: eight rates near 4 GB/s
  // would overflow 32.
  uint64_t sum = 0;
  for (uint32_t r : e->rates) sum += r;
  e->averageRate = static_cast<uint32_t>(sum / e->validRates);
}

static uint32_t EstimateSeconds(const TimeLeftEstimator *e, uint32_t bytesDone, uint32_t bytesTotal) {
  uint32_t r = e->averageRate;
  if (r == 0 || bytesDone >= bytesTotal) return 0;
  uint64_t remaining = bytesTotal - bytesDone;
  return static_cast<uint32_t>((remaining + r - 1) / r);
}

void TrackTimeLeft(TimeLeftEstimator *e, uint32_t now, bool marquee, uint32_t bytesDone, uint32_t bytesTotal) {
  if (marquee) {
    *e = TimeLeftEstimator();
    return;
  }
  FeedTimeLeftEstimator(e, now, bytesDone, bytesTotal);
}

void FeedTimeLeftEstimator(TimeLeftEstimator *e, uint32_t now, uint32_t bytesDone, uint32_t bytesTotal) {
  if (e->sampleTime == 0 || bytesDone < e->sampleBytes) {
    e->sampleTime = now;
    e->sampleBytes = bytesDone;
  } else {
    uint32_t elapsed = now - e->sampleTime;
    uint32_t delta = bytesDone - e->sampleBytes;
    if (elapsed > kMinSampleMs && delta >= kMinSampleBytes) {
      TakeRate(e, static_cast<uint32_t>(static_cast<uint64_t>(delta) * 1000 / elapsed));
      e->sampleTime = now;
      e->sampleBytes = bytesDone;
    }
  }
  uint32_t estimate = EstimateSeconds(e, bytesDone, bytesTotal);
  uint32_t shown = e->secondsShown;
  uint32_t margin = shown / 8 > kMinRise ? shown / 8 : kMinRise;
  if (estimate < shown || estimate > static_cast<uint64_t>(shown) + margin) e->secondsShown = estimate;
}
