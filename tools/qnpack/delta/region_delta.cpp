#include "delta/region_delta.h"

#include <algorithm>
#include <map>
#include <string>

#include "delta/patch_writer.h"
#include "io/job_pool.h"
#include "io/lzma_encode.h"
#include "io/varint.h"
#include "payload/delta/region_patch.h"
#include "payload/format/archive_format.h"
#include "payload/format/byte_reader.h"

namespace {

// Writes the alignment's steps for stretches of the new bytes taken one
// after the other, as one patch makes them back to back. A step's copy is
// held back until it is known whether literal bytes follow it, and its seek
// until the next copy's old position is.
struct StretchWriter {
  PatchWriter *w;
  const uint8_t *old;
  uint32_t pos = 0;  // the applier's old position once the open step's copy is done
  bool open = false;  // a step is written whose seek is not
  bool pending = false;
  uint32_t pendingOld = 0, pendingLength = 0;
  const uint8_t *pendingNew = nullptr;

  void WriteStep(uint32_t oldAt, const uint8_t *newAt, uint32_t copy, const uint8_t *extra, uint32_t extraCount) {
    if (open) PatchWriteSeek(w, static_cast<int32_t>(int64_t(oldAt) - pos));
    PatchWriteCopyAndExtra(w, old + oldAt, newAt, copy, extra, extraCount);
    pos = oldAt + copy;
    open = true;
  }
  void Copy(uint32_t oldAt, const uint8_t *newAt, uint32_t length) {
    if (pending) WriteStep(pendingOld, pendingNew, pendingLength, nullptr, 0);
    // The first step starts at the first old byte: an empty one moves there.
    if (!open && oldAt != 0) WriteStep(0, newAt, 0, nullptr, 0);
    pending = true;
    pendingOld = oldAt;
    pendingNew = newAt;
    pendingLength = length;
  }
  void Extra(const uint8_t *bytes, uint32_t count) {
    if (pending) {
      WriteStep(pendingOld, pendingNew, pendingLength, bytes, count);
      pending = false;
    } else {
      WriteStep(pos, bytes, 0, bytes, count);
    }
  }
  void Finish() {
    if (pending) WriteStep(pendingOld, pendingNew, pendingLength, nullptr, 0);
    pending = false;
    if (open) PatchWriteSeek(w, 0);
    open = false;
  }
};

// The first run that reaches past newAt.
size_t FirstRunPast(const std::vector<CopyRun> &runs, uint32_t newAt) {
  return static_cast<size_t>(
      std::upper_bound(runs.begin(), runs.end(), newAt,
                       [](uint32_t at, const CopyRun &r) { return at < r.newStart + r.length; }) -
      runs.begin());
}

// The alignment's copies and literal bytes for the new bytes [start, end).
void WriteStretch(StretchWriter *s, const uint8_t *newBytes, const std::vector<CopyRun> &runs, uint32_t start,
                  uint32_t end) {
  uint32_t at = start;
  for (size_t i = FirstRunPast(runs, start); i < runs.size() && runs[i].newStart < end; i++) {
    const CopyRun &r = runs[i];
    uint32_t from = std::max(r.newStart, at), to = std::min(r.newStart + r.length, end);
    if (from >= to) continue;
    if (from > at) s->Extra(newBytes + at, from - at);
    s->Copy(r.oldStart + (from - r.newStart), newBytes + from, to - from);
    at = to;
  }
  if (at < end) s->Extra(newBytes + at, end - at);
}

// What the region's share of the alignment patch costs once compressed:
// its sub-streams back to back, compressed alone with the delta body's
// settings for such bytes.
uint64_t AlignedCost(const uint8_t *oldBytes, const uint8_t *newBytes, const std::vector<CopyRun> &runs,
                     const PatchRegion &g) {
  PatchWriter w;
  PatchWriterInit(&w);
  StretchWriter s{&w, oldBytes};
  WriteStretch(&s, newBytes, runs, g.newStart, g.newStart + g.newLength);
  s.Finish();
  AppendVarint(&w.streams[kStreamZeroRuns], w.zeroRun);
  std::vector<uint8_t> all;
  for (auto &stream : w.streams) all.insert(all.end(), stream.begin(), stream.end());
  LzmaSettings settings = DefaultLzmaSettings();
  settings.numThreads = 1;
  settings.lc = 1;
  settings.lp = 0;
  settings.pb = 0;
  uint8_t props[5];
  std::vector<uint8_t> stream;
  if (LzmaCompress(all.data(), all.size(), settings, nullptr, props, &stream) != kLzmaEncodeOk) return UINT64_MAX;
  return stream.size();
}

// Below this a region's alignment share is kept without trying the coder:
// a coded region's properties, the coder's first bytes and its list entry
// take as much.
const uint64_t kNotWorthCoding = 16;

struct Weighed {
  std::vector<uint8_t> stream;  // empty: the region is aligned
  int result = kDictionaryOk;
};

void Weigh(const uint8_t *oldBytes, const uint8_t *newBytes, const std::vector<CopyRun> &runs, const PatchRegion &g,
           const DictionarySettings &settings, Weighed *out) {
  if (!g.coded) return;
  uint64_t aligned = AlignedCost(oldBytes, newBytes, runs, g);
  if (aligned < kNotWorthCoding) return;
  out->result = AppendDictionaryStream(oldBytes + g.dictStart, g.dictLength, newBytes + g.newStart, g.newLength,
                                       settings, &out->stream);
  if (out->result == kDictionaryTooLarge) out->result = kDictionaryOk;
  if (out->result != kDictionaryOk || out->stream.size() >= aligned) std::vector<uint8_t>().swap(out->stream);
}

}  // namespace

bool CutIntoFileRegions(const uint8_t *oldSequence, uint32_t oldSize, const uint8_t *newSequence, uint32_t newSize,
                        std::vector<PatchRegion> *regions) {
  std::map<std::string, std::pair<uint32_t, uint32_t>> oldEntries;
  ByteReader r;
  ReaderInit(&r, oldSequence, oldSize);
  while (!ReaderIsEmpty(&r)) {
    uint32_t start = static_cast<uint32_t>(r.cursor - r.begin);
    ArchiveEntry e;
    if (ReadArchiveEntry(&r, &e) != 0) return false;
    oldEntries[std::string(reinterpret_cast<const char *>(e.name), e.nameLength)] = {
        start, static_cast<uint32_t>(r.cursor - r.begin) - start};
  }
  regions->clear();
  ReaderInit(&r, newSequence, newSize);
  while (!ReaderIsEmpty(&r)) {
    uint32_t start = static_cast<uint32_t>(r.cursor - r.begin);
    ArchiveEntry e;
    if (ReadArchiveEntry(&r, &e) != 0) return false;
    auto old = oldEntries.find(std::string(reinterpret_cast<const char *>(e.name), e.nameLength));
    PatchRegion g = {start, static_cast<uint32_t>(r.cursor - r.begin) - start, 0, 0, old != oldEntries.end()};
    if (g.coded) {
      g.dictStart = old->second.first;
      g.dictLength = old->second.second;
    }
    regions->push_back(g);
  }
  return true;
}

int MakeRegionPatch(const uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                    const std::vector<uint8_t> &maps, const std::vector<CopyRun> &runs,
                    const std::vector<PatchRegion> &regions, const DictionarySettings &settings, unsigned threads,
                    std::vector<uint8_t> *patch, RegionChoice *choice) {
  std::vector<Weighed> weighed(regions.size());
  std::vector<PoolJob> jobs;
  for (size_t i = 0; i < regions.size(); i++) {
    // liblzma's match finder takes about 12 bytes for each byte it holds.
    uint64_t memory = 12 * (uint64_t(regions[i].dictLength) + regions[i].newLength);
    jobs.push_back({memory, [&, i] { Weigh(oldBytes, newBytes, runs, regions[i], settings, &weighed[i]); }});
  }
  RunPoolJobs(jobs, threads ? threads : 1, UINT64_MAX);
  for (const Weighed &w : weighed) {
    if (w.result != kDictionaryOk) return w.result;
  }

  // Neighbouring aligned regions are listed as one.
  struct Listed {
    uint32_t kind, length;
    size_t region;
  };
  std::vector<Listed> listed;
  for (size_t i = 0; i < regions.size(); i++) {
    uint32_t kind = weighed[i].stream.empty() ? kRegionAligned : kRegionCoded;
    if (kind == kRegionAligned && !listed.empty() && listed.back().kind == kRegionAligned)
      listed.back().length += regions[i].newLength;
    else
      listed.push_back({kind, regions[i].newLength, i});
  }
  RegionChoice counted = {0, 0};
  PatchWriter w;
  PatchWriterInit(&w);
  StretchWriter s{&w, oldBytes};
  uint32_t aligned = 0;
  for (size_t i = 0; i < regions.size(); i++) {
    if (!weighed[i].stream.empty()) {
      counted.coded++;
      continue;
    }
    counted.aligned++;
    WriteStretch(&s, newBytes, runs, regions[i].newStart, regions[i].newStart + regions[i].newLength);
    aligned += regions[i].newLength;
  }
  s.Finish();
  std::vector<uint8_t> alignment;
  PatchWriterFinish(&w, oldBytes, oldSize, aligned, &alignment);

  patch->insert(patch->end(), kRegionPatchTag, kRegionPatchTag + sizeof kRegionPatchTag);
  patch->insert(patch->end(), maps.begin(), maps.end());
  AppendVarint(patch, oldSize);
  AppendVarint(patch, newSize);
  AppendVarint(patch, static_cast<uint32_t>(listed.size()));
  for (const Listed &l : listed) {
    AppendVarint(patch, l.kind);
    AppendVarint(patch, l.length);
    if (l.kind != kRegionCoded) continue;
    AppendVarint(patch, regions[l.region].dictStart);
    AppendVarint(patch, regions[l.region].dictLength);
    AppendVarint(patch, static_cast<uint32_t>(weighed[l.region].stream.size()));
  }
  AppendVarint(patch, static_cast<uint32_t>(alignment.size()));
  patch->insert(patch->end(), alignment.begin(), alignment.end());
  for (const Listed &l : listed) {
    if (l.kind == kRegionCoded) patch->insert(patch->end(), weighed[l.region].stream.begin(), weighed[l.region].stream.end());
  }
  if (choice) *choice = counted;
  return kDictionaryOk;
}
