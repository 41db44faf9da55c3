#include <gtest/gtest.h>

#include "ui/time_left.h"

namespace {

struct Step {
  uint32_t now;
  uint32_t done;
  uint32_t shown;  // seconds left shown after this reading
};

void FeedSteps(TimeLeftEstimator *e, uint32_t total, std::initializer_list<Step> steps) {
  int i = 0;
  for (const Step &s : steps) {
    FeedTimeLeftEstimator(e, s.now, s.done, total);
    EXPECT_EQ(e->secondsShown, s.shown) << "step " << i;
    i++;
  }
}

}  // namespace

TEST(TimeLeftEstimator, FirstEstimateNeedsMoreThanASecondAndEnoughBytes) {
  TimeLeftEstimator a = {};
  FeedSteps(&a, 1000000,
      {{1000, 0, 0},
       {2000, 100000, 0},   // exactly one second: no sample
       {2001, 100000, 10}}); // 99900 B/s, 900000 left: 9.01 s rounds up
  EXPECT_EQ(a.averageRate, 99900u);

  TimeLeftEstimator b = {};
  FeedSteps(&b, 1000000,
      {{1000, 0, 0},
       {5000, 16383, 0},     // one byte short of a sample
       {5001, 16384, 241}}); // 4094 B/s, 983616 left
  EXPECT_EQ(b.validRates, 1u);
}

TEST(TimeLeftEstimator, ShownValueFallsAtOnceAndRisesOnlyByAMargin) {
  struct Case {
    uint32_t shown;
    uint32_t estimate;
    uint32_t expected;
  } cases[] = {
      {100, 112, 100},  // 100 + 100/8 = 112: not more
      {100, 113, 113},
      {100, 99, 99},
      {100, 0, 0},
      {0, 5, 0},  // the margin is at least 5
      {0, 6, 6},
      {40, 45, 40},
      {40, 46, 46},
      {47, 52, 47},  // 47/8 = 5
      {48, 54, 48},  // 48/8 = 6
      {48, 55, 55},
  };
  for (const Case &c : cases) {
    // A state with a known rate of 1000 B/s and a recent sample, so the
    // reading takes no new sample and the estimate is exactly c.estimate.
    TimeLeftEstimator e = {};
    e.sampleTime = 50000;
    e.sampleBytes = 7000;
    e.rates[0] = 1000;
    e.validRates = 1;
    e.rateCounter = 1;
    e.averageRate = 1000;
    e.secondsShown = c.shown;
    FeedTimeLeftEstimator(&e, 50010, 7000, 7000 + c.estimate * 1000);
    EXPECT_EQ(e.secondsShown, c.expected) << c.shown << " -> " << c.estimate;
  }
}

TEST(TimeLeftEstimator, AveragesTheLastEightRates) {
  TimeLeftEstimator e = {};
  uint32_t now = 10000, done = 0;
  FeedTimeLeftEstimator(&e, now, done, 100000000);
  // Rates 10000, 20000, ... 100000 B/s, one per 2 s.
  for (uint32_t k = 1; k <= 10; k++) {
    now += 2000;
    done += k * 20000;
    FeedTimeLeftEstimator(&e, now, done, 100000000);
    EXPECT_EQ(e.rateCounter, k);
    EXPECT_EQ(e.validRates, k < 8 ? k : 8u);
    if (k == 2) EXPECT_EQ(e.averageRate, 15000u);  // empty slots do not count
  }
  EXPECT_EQ(e.averageRate, (30000u + 40000 + 50000 + 60000 + 70000 + 80000 + 90000 + 100000) / 8);
  EXPECT_EQ(e.rates[0], 90000u);  // slots 0 and 1 were written twice
  EXPECT_EQ(e.rates[1], 100000u);
}

TEST(TimeLeftEstimator, RestartsSamplingWhenBytesDoneDrops) {
  TimeLeftEstimator e = {};
  FeedTimeLeftEstimator(&e, 1000, 0, 10000000);
  FeedTimeLeftEstimator(&e, 3000, 500000, 10000000);  // 250000 B/s
  ASSERT_EQ(e.validRates, 1u);
  EXPECT_EQ(e.secondsShown, 38u);

  // A new attempt starts from 0: no rate from the difference, a new base.
  FeedTimeLeftEstimator(&e, 4500, 1000, 10000000);
  EXPECT_EQ(e.validRates, 1u);
  EXPECT_EQ(e.sampleTime, 4500u);
  EXPECT_EQ(e.sampleBytes, 1000u);
  FeedTimeLeftEstimator(&e, 5600, 21000, 10000000);  // 20000 bytes in 1.1 s
  EXPECT_EQ(e.validRates, 2u);
  EXPECT_EQ(e.rates[1], 18181u);
  EXPECT_EQ(e.averageRate, (250000u + 18181) / 2);
}

// An attempt that ends part-way with an estimate, then a retry whose response
// has no content length: the bar runs as a marquee and no time left is kept
// for the status line; a later attempt with a length estimates afresh.
TEST(TimeLeftEstimator, MarqueeDropsTheEstimate) {
  TimeLeftEstimator e = {};
  TrackTimeLeft(&e, 1000, false, 0, 10000000);
  TrackTimeLeft(&e, 3000, false, 500000, 10000000);
  ASSERT_EQ(e.secondsShown, 38u);
  for (uint32_t now : {3100u, 60000u, 120000u}) {
    TrackTimeLeft(&e, now, true, now * 10, 0);
    EXPECT_EQ(e.secondsShown, 0u) << now;
  }
  TrackTimeLeft(&e, 130000, false, 0, 10000000);
  EXPECT_EQ(e.secondsShown, 0u);
  EXPECT_EQ(e.validRates, 0u);
  TrackTimeLeft(&e, 131100, false, 100000, 10000000);  // 100000 bytes in 1.1 s
  EXPECT_EQ(e.validRates, 1u);
  EXPECT_EQ(e.secondsShown, 109u);
}

TEST(TimeLeftEstimator, SurvivesTickWrapAndHugeRates) {
  TimeLeftEstimator e = {};
  FeedTimeLeftEstimator(&e, 0xFFFFFF00u, 0, 0xFFFFFFFFu);
  FeedTimeLeftEstimator(&e, 0x00000500u, 1536000, 0xFFFFFFFFu);  // 1536 ms later
  EXPECT_EQ(e.averageRate, 1000000u);
  EXPECT_EQ(e.secondsShown, (0xFFFFFFFFu - 1536000 + 999999) / 1000000);

  // Eight rates near 4 GB/s: the average is not wrapped around.
  TimeLeftEstimator f = {};
  uint32_t now = 1000;
  FeedTimeLeftEstimator(&f, now, 0, 0xFFFFFFFFu);
  for (int k = 0; k < 8; k++) {
    f.sampleBytes = 0;
    FeedTimeLeftEstimator(&f, now += 1001, 0xF0000000u, 0xFFFFFFFFu);
  }
  EXPECT_GT(f.averageRate, 0xE0000000u);

  // More bytes than the total leaves nothing to wait for.
  TimeLeftEstimator g = {};
  g.sampleTime = 1;
  g.averageRate = 1000;
  g.secondsShown = 30;
  FeedTimeLeftEstimator(&g, 2, 5000, 4000);
  EXPECT_EQ(g.secondsShown, 0u);
}
