#include "delta/delta_body.h"

#include "io/job_pool.h"
#include "payload/format/payload_format.h"

namespace {

struct Candidate {
  uint32_t filter;
  int lc, lp, pb;
};

// The full installer's settings, and one literal context bit with no
// position bits: the counts and difference bytes are varints and single
// bytes with no 4-byte structure, and on two security updates of shared
// libraries the patch came out 1% to 1.3% smaller that way.
const Candidate kCandidates[] = {
    {kFilterNone, 3, 0, 2},
    {kFilterX86, 3, 0, 2},
    {kFilterNone, 1, 0, 0},
    {kFilterX86, 1, 0, 0},
};
const size_t kCandidateCount = sizeof kCandidates / sizeof kCandidates[0];

// Slices spread evenly over the archive, so that each sub-stream is in the
// sample about as much as in the whole.
const size_t kSampleSlices = 8;
const size_t kSliceBytes = 256u << 10;

void TakeSample(const std::vector<uint8_t> &archive, std::vector<uint8_t> *sample) {
  size_t span = archive.size() - kSliceBytes;
  for (size_t i = 0; i < kSampleSlices; i++) {
    size_t start = span * i / (kSampleSlices - 1);
    sample->insert(sample->end(), archive.begin() + start, archive.begin() + start + kSliceBytes);
  }
}

LzmaSettings WithCandidate(LzmaSettings s, const Candidate &c) {
  s.lc = c.lc;
  s.lp = c.lp;
  s.pb = c.pb;
  return s;
}

}  // namespace

int BuildDeltaBody(std::vector<uint8_t> *archive, const LzmaSettings &settings, unsigned threads,
                   const LzmaProgress *progress, std::vector<uint8_t> *body) {
  bool whole = archive->size() <= kSampleSlices * kSliceBytes;
  std::vector<uint8_t> sample;
  if (!whole) TakeSample(*archive, &sample);
  const std::vector<uint8_t> &tried = whole ? *archive : sample;

  // The candidates run side by side, each with one match-finder thread.
  LzmaSettings single = settings;
  single.numThreads = 1;
  std::vector<uint8_t> bodies[kCandidateCount];
  int results[kCandidateCount];
  std::vector<PoolJob> jobs;
  for (size_t i = 0; i < kCandidateCount; i++) {
    jobs.push_back({0, [&, i] {
                      results[i] = BuildPayloadBody(tried, kCandidates[i].filter, WithCandidate(single, kCandidates[i]),
                                                    nullptr, &bodies[i]);
                    }});
  }
  RunPoolJobs(jobs, threads, UINT64_MAX);
  size_t best = kCandidateCount;
  for (size_t i = 0; i < kCandidateCount; i++) {
    if (results[i] != kLzmaEncodeOk) return results[i];
    if (best == kCandidateCount || bodies[i].size() < bodies[best].size()) best = i;
  }
  if (whole) {
    body->swap(bodies[best]);
    return kLzmaEncodeOk;
  }
  for (auto &b : bodies) std::vector<uint8_t>().swap(b);
  std::vector<uint8_t>().swap(sample);
  return BuildPayloadBodyInPlace(archive, kCandidates[best].filter, WithCandidate(settings, kCandidates[best]),
                                 progress, body);
}
