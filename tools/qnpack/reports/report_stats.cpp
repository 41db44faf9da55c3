/*
 * Keeps report counts in memory that grows only with distinct keys. KeySet probes a power-of-two
 * table from Mix of the key and doubles it past half load. LogHistogram maps each value to a
 * bucket with BucketOf and answers a percentile with BucketTop of the bucket it reaches.
 */
#include "reports/report_stats.h"

#include <algorithm>

namespace {

const int kSubBuckets = 128;  // per octave
const int kOctaves = 63;

uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Values below 128 are their own bucket. Above that, the top eight bits pick one of 128 buckets in
// the octave: 300 has shift 1, 300 >> 1 = 150, so bucket 2 * 128 + 22 = 278.
int BucketOf(uint64_t v) {
  if (v < kSubBuckets) return static_cast<int>(v);
  int octave = 63 - __builtin_clzll(v);  // >= 7
  int shift = octave - 7;
  return (shift + 1) * kSubBuckets + static_cast<int>((v >> shift) - kSubBuckets);
}

// The largest value of a bucket.
int64_t BucketTop(int bucket) {
  // Reverses BucketOf: bucket 278 has shift 1 and low 150 << 1 = 300, so its top is 301.
  if (bucket < kSubBuckets) return bucket;
  int shift = bucket / kSubBuckets - 1;
  uint64_t low = static_cast<uint64_t>(kSubBuckets + bucket % kSubBuckets) << shift;
  return static_cast<int64_t>(low + ((uint64_t{1} << shift) - 1));
}

}  // namespace

KeySet::KeySet() : slots_(1024, 0), count_(0), hasZero_(false) {}

void KeySet::Add(uint64_t key) {
  if (key == 0) {
    hasZero_ = true;
    return;
  }
  // The size stays a power of two, so the mask wraps the probe. Half load always leaves an empty
  // slot, so the loop ends.
  size_t mask = slots_.size() - 1;
  for (size_t i = Mix(key) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == key) return;
    if (slots_[i] == 0) {
      slots_[i] = key;
      if (++count_ * 2 > slots_.size()) Grow();
      return;
    }
  }
}

void KeySet::Grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(old.size() * 2, 0);
  size_t mask = slots_.size() - 1;
  for (uint64_t key : old) {
    if (key == 0) continue;
    size_t i = Mix(key) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = key;
  }
}

uint64_t Hash64(const void *data, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  return Mix(h);
}

LogHistogram::LogHistogram() : buckets_((kOctaves - 6) * kSubBuckets, 0), count_(0) {}

void LogHistogram::Add(int64_t value) {
  uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
  // Clamped below 2^62, the highest bucket is 55 * 128 + 127, which fits within the 57 * 128
  // slots.
  if (v >> 62) v = (uint64_t{1} << 62) - 1;
  ++buckets_[BucketOf(v)];
  ++count_;
}

int64_t LogHistogram::Percentile(double p) const {
  if (count_ == 0) return 0;
  double wanted = p * static_cast<double>(count_);
  uint64_t seen = 0;
  for (size_t b = 0; b < buckets_.size(); ++b) {
    seen += buckets_[b];
    if (buckets_[b] && static_cast<double>(seen) >= wanted) return BucketTop(static_cast<int>(b));
  }
  // A wanted count that is never reached, as for p above 1, returns the top of the last bucket.
  return BucketTop(static_cast<int>(buckets_.size() - 1));
}

std::vector<std::pair<std::string, Tally>> KeyedTally::ByReports() const {
  std::vector<std::pair<std::string, Tally>> rows(rows_.begin(), rows_.end());
  // The map is in key order and stable_sort keeps that order among equal counts.
  std::stable_sort(rows.begin(), rows.end(), [](const std::pair<std::string, Tally> &a,
                                                const std::pair<std::string, Tally> &b) {
    return a.second.reports > b.second.reports;
  });
  return rows;
}
