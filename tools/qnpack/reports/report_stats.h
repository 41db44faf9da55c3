// Counting pieces of the field-report summary whose memory does not grow
// with the number of lines: a set of machine keys (grows only with distinct
// machines), a log-scale histogram for percentiles, and keyed tallies that
// grow only with distinct keys.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// Distinct 64-bit keys in an open-addressing table (16 bytes per key at
// most, the table doubles at half load). Key 0 is stored as a flag.
class KeySet {
 public:
  KeySet();
  void Add(uint64_t key);
  uint64_t Count() const { return count_ + (hasZero_ ? 1 : 0); }

 private:
  void Grow();
  std::vector<uint64_t> slots_;
  uint64_t count_;
  bool hasZero_;
};

// 64-bit FNV-1a of n bytes, mixed; for counting, not for secrecy.
uint64_t Hash64(const void *data, size_t n);

// Values 0 to 2^62 in buckets 1/128 of an octave wide: a percentile is off by
// less than 0.8 % of its value. Negative values count as 0.
class LogHistogram {
 public:
  LogHistogram();
  void Add(int64_t value);
  uint64_t Count() const { return count_; }
  // The smallest value v with at least fraction p of all values <= v (the
  // bucket's upper edge); 0 when empty.
  int64_t Percentile(double p) const;

 private:
  std::vector<uint64_t> buckets_;
  uint64_t count_;
};

struct Tally {
  uint64_t reports;
  uint64_t successes;
};

// Tallies by text key, one row per distinct key however many arrive: the
// counts stay exact, and memory grows only with the distinct keys (a map
// node and the key's text each). Grouping rare keys is the display's work.
class KeyedTally {
 public:
  Tally *Row(const std::string &key) { return &rows_[key]; }
  const std::map<std::string, Tally> &Rows() const { return rows_; }
  // The rows sorted by reports, most first (ties by key).
  std::vector<std::pair<std::string, Tally>> ByReports() const;

 private:
  std::map<std::string, Tally> rows_;
};
