#include "delta/delta_diff.h"

#include <divsufsort.h>
#include <string.h>

#include <mutex>
#include <new>
#include <vector>

#include "io/job_pool.h"
#include "delta/patch_writer.h"

namespace {

// Past this length a candidate match that does not win is skipped over
// instead of being searched again at every byte (which would be quadratic).
const uint32_t kLongMatch = 64;
const uint32_t kProgressStep = 1u << 20;

// A new alignment is taken only when its exact match beats the current
// alignment over the same stretch by more than the switch costs. Every
// switch costs a control step whose seek compresses poorly: a near seek (an
// insertion or deletion of a few bytes in code) is a one-byte varint, a
// jump to another file four or five bytes. Against a fixed margin of 32
// bytes, which made near switches too dear, 8 bytes of match per byte of
// the seek's varint made the payload 2.9% smaller on two major versions of
// a mail client, 3.3% and 4.7% on two security updates of shared libraries.
const uint32_t kMarginPerSeekByte = 8;

// The change may exceed what a seek holds (the step's extensions bring it
// back in range), so its zigzag form is taken in 64 bits.
uint32_t SwitchMargin(int64_t alignmentChange) {
  uint64_t zigzag = alignmentChange < 0 ? (static_cast<uint64_t>(-alignmentChange) << 1) - 1
                                        : static_cast<uint64_t>(alignmentChange) << 1;
  uint32_t varintBytes = 1;
  for (; zigzag >= 0x80; zigzag >>= 7) varintBytes++;
  return kMarginPerSeekByte * varintBytes;
}

// Progress of the chunks together, reported under a lock since the chunks
// run on threads of their own.
struct ChunkProgress {
  const DiffProgress *progress;
  std::mutex lock;
  uint64_t done, total;
};

void InitChunkProgress(ChunkProgress *p, const DiffProgress *progress, uint64_t total) {
  p->progress = progress;
  p->done = 0;
  p->total = total;
}

void ReportChunkProgress(ChunkProgress *p, uint64_t more) {
  if (!p->progress) return;
  std::lock_guard<std::mutex> held(p->lock);
  p->done += more;
  p->progress->report(p->progress->context, p->done, p->total);
}

// Where the suffixes that start with each pair of bytes lie in the suffix
// array. The search starts inside that range: the first steps of a search
// over the whole array each cost two cache misses, and on a few hundred MiB
// of old bytes they were most of the comparing time.
struct PairRanges {
  std::vector<uint32_t> start, count;  // by (first byte << 8 | second byte)
};

// The suffix array is sorted, so each pair's range follows from counting
// the pairs in the old bytes; the one suffix of a single byte (the last)
// sorts before every longer suffix that starts with the same byte.
void CountPairs(const uint8_t *old, uint32_t oldSize, PairRanges *r) {
  r->start.assign(1u << 16, 0);
  r->count.assign(1u << 16, 0);
  if (oldSize < 2) return;
  for (uint32_t i = 0; i + 1 < oldSize; i++) r->count[old[i] << 8 | old[i + 1]]++;
  uint32_t next = 0;
  for (uint32_t key = 0; key < (1u << 16); key++) {
    if ((key & 0xFF) == 0 && old[oldSize - 1] == key >> 8) next++;
    r->start[key] = next;
    next += r->count[key];
  }
}

struct Finder {
  const uint8_t *old;
  uint32_t oldSize;
  const saidx_t *sa;
  const PairRanges *pairs;
};

uint32_t CommonLength(const uint8_t *a, const uint8_t *b, uint32_t n) {
  uint32_t i = 0;
  while (i + 8 <= n) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) break;
    i += 8;
  }
  while (i < n && a[i] == b[i]) i++;
  return i;
}

// Longest prefix of pattern that occurs in the old bytes; its old position
// goes to *pos. A binary search over the suffix array that skips the prefix
// already known to be shared by both ends of the remaining range.
uint32_t LongestMatch(const Finder &f, const uint8_t *pattern, uint32_t length, uint32_t *pos) {
  int64_t left = -1, right = f.oldSize;
  uint32_t lcpLeft = 0, lcpRight = 0;
  uint32_t key = length >= 2 ? pattern[0] << 8 | pattern[1] : 0;
  if (length >= 2 && f.pairs->count[key] > 0) {
    // The ends just outside the pair's range, with their exact common
    // prefixes, as the whole search would have met them.
    left = static_cast<int64_t>(f.pairs->start[key]) - 1;
    right = f.pairs->start[key] + f.pairs->count[key];
    if (left >= 0) {
      uint32_t start = static_cast<uint32_t>(f.sa[left]);
      uint32_t avail = f.oldSize - start;
      lcpLeft = CommonLength(pattern, f.old + start, length < avail ? length : avail);
    }
    if (right < f.oldSize) {
      uint32_t start = static_cast<uint32_t>(f.sa[right]);
      uint32_t avail = f.oldSize - start;
      lcpRight = CommonLength(pattern, f.old + start, length < avail ? length : avail);
    }
  }
  while (right - left > 1) {
    int64_t mid = left + (right - left) / 2;
    uint32_t start = static_cast<uint32_t>(f.sa[mid]);
    uint32_t avail = f.oldSize - start;
    uint32_t limit = length < avail ? length : avail;
    uint32_t k = lcpLeft < lcpRight ? lcpLeft : lcpRight;
    k += CommonLength(pattern + k, f.old + start + k, limit - k);
    bool suffixBelow = k == length ? false : k == avail ? true : f.old[start + k] < pattern[k];
    if (suffixBelow) {
      left = mid;
      lcpLeft = k;
    } else {
      right = mid;
      lcpRight = k;
    }
  }
  *pos = 0;
  uint32_t best = 0;
  if (left >= 0) {
    best = lcpLeft;
    *pos = static_cast<uint32_t>(f.sa[left]);
  }
  if (right < f.oldSize && lcpRight >= best && (lcpRight > best || left < 0)) {
    best = lcpRight;
    *pos = static_cast<uint32_t>(f.sa[right]);
  }
  return best;
}

struct Scanner {
  const uint8_t *old;
  uint32_t oldSize;
  const uint8_t *neu;
  uint32_t newSize;
  int64_t offset;  // old position minus new position of the current alignment

  // True when new byte i equals the old byte at the current alignment.
  bool Aligned(uint32_t i) const {
    int64_t o = i + offset;
    return o >= 0 && o < oldSize && old[o] == neu[i];
  }
};

// One control step before its seek: copy bytes of new from oldStart
// (plus a difference), then extra literal bytes.
struct Step {
  uint32_t newStart, oldStart, copy, extra;
};

// Splits the stretch between the end of the previous copy run (lastScan,
// lastPos) and the next match (scan, pos) into a forward extension of the
// previous run, literal bytes, and a backward extension of the next match:
// each extension is as long as possible while at least half its bytes match.
Step SplitStretch(const Scanner &s, uint32_t lastScan, uint32_t lastPos, uint32_t scan, uint32_t pos, bool final,
                  uint32_t *lenbOut) {
  const uint8_t *old = s.old;
  const uint8_t *neu = s.neu;
  int64_t score = 0, bestScore = 0;
  uint32_t lenf = 0;
  for (uint32_t i = 0; lastScan + i < scan && lastPos + i < s.oldSize;) {
    if (old[lastPos + i] == neu[lastScan + i]) score++;
    i++;
    if (score * 2 - i > bestScore * 2 - lenf) {
      bestScore = score;
      lenf = i;
    }
  }
  uint32_t lenb = 0;
  if (!final) {
    score = 0, bestScore = 0;
    for (uint32_t i = 1; scan >= lastScan + i && pos >= i; i++) {
      if (old[pos - i] == neu[scan - i]) score++;
      if (score * 2 - i > bestScore * 2 - lenb) {
        bestScore = score;
        lenb = i;
      }
    }
  }
  if (lastScan + lenf > scan - lenb) {
    // The extensions overlap: cut where the forward one stops paying.
    uint32_t overlap = (lastScan + lenf) - (scan - lenb);
    int64_t balance = 0, bestBalance = 0;
    uint32_t cut = 0;
    for (uint32_t i = 0; i < overlap; i++) {
      if (neu[lastScan + lenf - overlap + i] == old[lastPos + lenf - overlap + i]) balance++;
      if (neu[scan - lenb + i] == old[pos - lenb + i]) balance--;
      if (balance > bestBalance) {
        bestBalance = balance;
        cut = i + 1;
      }
    }
    lenf += cut - overlap;
    lenb -= cut;
  }
  *lenbOut = lenb;
  return {lastScan, lastPos, lenf, (scan - lenb) - (lastScan + lenf)};
}

// The steps of one chunk of the new bytes go into a writer of their own.
// Each step's seek is known only when the next step starts, so the last
// step of a chunk leaves its seek to JoinChunks.
struct ChunkPatch {
  PatchWriter writer;
  uint32_t firstOld;  // old position of the chunk's first step
  uint32_t endOld;    // old position after the copy of its last step
  bool empty;
  bool keepRuns;
  std::vector<CopyRun> runs;
};

void AddStep(ChunkPatch *c, const Scanner &s, const Step &step) {
  if (!c->empty) PatchWriteSeek(&c->writer, static_cast<int32_t>(static_cast<int64_t>(step.oldStart) - c->endOld));
  if (c->empty) c->firstOld = step.oldStart;
  c->empty = false;
  const uint8_t *neu = s.neu + step.newStart;
  PatchWriteCopyAndExtra(&c->writer, s.old + step.oldStart, neu, step.copy, neu + step.copy, step.extra);
  c->endOld = step.oldStart + step.copy;
  if (c->keepRuns && step.copy > 0) c->runs.push_back({step.newStart, step.oldStart, step.copy});
}

// Scans new bytes [begin, end) against the whole old bytes. A chunk starts
// at the alignment that puts its first byte at the same old position.
void ScanChunk(const Finder &finder, const uint8_t *newBytes, uint32_t begin, uint32_t end, ChunkPatch *c,
               ChunkProgress *progress) {
  const uint8_t *oldBytes = finder.old;
  uint32_t oldSize = finder.oldSize;
  uint32_t scan = begin, len = 0, pos = 0, lastScan = begin, lastPos = begin < oldSize ? begin : oldSize;
  uint32_t reported = begin;
  Scanner s = {oldBytes, oldSize, newBytes, end, static_cast<int64_t>(lastPos) - begin};
  PatchWriterInit(&c->writer);
  c->empty = true;
  c->firstOld = c->endOld = 0;
  while (scan < end) {
    uint32_t oldScore = 0;  // bytes of [scan, scsc) equal at the current alignment
    scan += len;
    uint32_t scsc = scan;
    while (scan < end) {
      if (scan - reported >= kProgressStep) {
        ReportChunkProgress(progress, scan - reported);
        reported = scan;
      }
      len = oldSize ? LongestMatch(finder, newBytes + scan, end - scan, &pos) : 0;
      for (; scsc < scan + len; scsc++)
        if (s.Aligned(scsc)) oldScore++;
      if ((len == oldScore && len != 0) || len > oldScore + SwitchMargin(static_cast<int64_t>(pos) - scan - s.offset))
        break;
      if (len >= kLongMatch) {
        // The current alignment covers this match but for a few bytes; no
        // new alignment can win before its last mismatching byte is passed.
        uint32_t last = scan;
        for (uint32_t j = scan + len; j > scan;) {
          if (!s.Aligned(--j)) {
            last = j;
            break;
          }
        }
        for (; scan <= last; scan++)
          if (s.Aligned(scan)) oldScore--;
        continue;
      }
      if (s.Aligned(scan)) oldScore--;
      scan++;
    }
    if (len != oldScore || scan == end) {
      bool final = scan == end;
      uint32_t lenb = 0;
      AddStep(c, s, SplitStretch(s, lastScan, lastPos, scan, pos, final, &lenb));
      lastScan = scan - lenb;
      lastPos = pos - lenb;
      s.offset = static_cast<int64_t>(pos) - scan;
    }
  }
  ReportChunkProgress(progress, end - reported);
}

// The chunks' writers one after the other: each chunk's last step gets the
// seek to the next chunk's first step, the last one of all a seek of 0.
void JoinChunks(std::vector<ChunkPatch> *chunks, PatchWriter *w) {
  bool any = false;
  uint32_t endOld = 0;
  for (ChunkPatch &c : *chunks) {
    if (c.empty) continue;
    if (any) PatchWriteSeek(w, static_cast<int32_t>(static_cast<int64_t>(c.firstOld) - endOld));
    PatchWriterAppend(w, &c.writer);
    endOld = c.endOld;
    any = true;
  }
  if (any) PatchWriteSeek(w, 0);
}

}  // namespace

DiffSettings DefaultDiffSettings() {
  DiffSettings d;
  d.threads = 1;
  // Each chunk costs a step or two where it starts; at 16 MiB that is
  // nothing, and a client's tree of a few hundred MiB still gives both
  // cores enough chunks to even out.
  d.chunkBytes = 16u << 20;
  return d;
}

int MakeDeltaPatch(const uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                   const DiffSettings &settings, const DiffProgress *progress, std::vector<uint8_t> *patch,
                   std::vector<CopyRun> *runs) {
  if (oldSize >= 0x80000000u || newSize >= 0x80000000u) return kDiffTooLarge;
  saidx_t *sa = nullptr;
  if (oldSize > 0) {
    sa = new (std::nothrow) saidx_t[oldSize];
    if (!sa || divsufsort(oldBytes, sa, static_cast<saidx_t>(oldSize)) != 0) {
      delete[] sa;
      return kDiffMemory;
    }
  }
  PairRanges pairs;
  CountPairs(oldBytes, oldSize, &pairs);
  Finder finder = {oldBytes, oldSize, sa, &pairs};
  uint32_t chunkBytes = settings.chunkBytes ? settings.chunkBytes : newSize;
  std::vector<ChunkPatch> chunks(newSize ? (newSize - 1) / chunkBytes + 1 : 0);
  ChunkProgress shared;
  InitChunkProgress(&shared, progress, newSize);
  // The chunks are cut the same way for any number of threads, so the patch
  // is the same bytes however many run.
  std::vector<PoolJob> jobs;
  for (size_t i = 0; i < chunks.size(); i++) {
    chunks[i].keepRuns = runs != nullptr;
    uint32_t begin = static_cast<uint32_t>(i * chunkBytes);
    uint32_t end = newSize - begin > chunkBytes ? begin + chunkBytes : newSize;
    jobs.push_back({0, [&, i, begin, end] { ScanChunk(finder, newBytes, begin, end, &chunks[i], &shared); }});
  }
  RunPoolJobs(jobs, settings.threads, UINT64_MAX);
  delete[] sa;
  for (ChunkPatch &c : chunks) {
    if (runs) runs->insert(runs->end(), c.runs.begin(), c.runs.end());
    std::vector<CopyRun>().swap(c.runs);
  }
  if (progress) progress->report(progress->context, newSize, newSize);
  PatchWriter w;
  PatchWriterInit(&w);
  JoinChunks(&chunks, &w);
  PatchWriterFinish(&w, oldBytes, oldSize, newSize, patch);
  return kDiffOk;
}
