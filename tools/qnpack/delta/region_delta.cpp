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

// The sub-streams of the alignment's steps for the regions, back to back,
// compressed with the delta body's settings for such bytes: what they add
// to the payload, compressed alone.
uint64_t AlignedCost(const uint8_t *oldBytes, const uint8_t *newBytes, const std::vector<CopyRun> &runs,
                     const PatchRegion *regions, size_t count) {
  PatchWriter w;
  PatchWriterInit(&w);
  StretchWriter s{&w, oldBytes};
  for (size_t i = 0; i < count; i++)
    WriteStretch(&s, newBytes, runs, regions[i].newStart, regions[i].newStart + regions[i].newLength);
  s.Finish();
  AppendVarint(&w.streams[kStreamZeroRuns], w.zeroRun);
  std::vector<uint8_t> all;
  for (auto &stream : w.streams) {
    all.insert(all.end(), stream.begin(), stream.end());
    std::vector<uint8_t>().swap(stream);
  }
  LzmaSettings settings = DefaultLzmaSettings();
  settings.numThreads = 1;
  settings.lc = 1;
  settings.lp = 0;
  settings.pb = 0;
  uint8_t props[5];
  std::vector<uint8_t> stream;
  if (all.empty() || LzmaCompress(all.data(), all.size(), settings, nullptr, props, &stream) != kLzmaEncodeOk)
    return all.size();
  return stream.size();
}

}  // namespace

bool CutIntoFileRegions(const uint8_t *newSequence, uint32_t newSize, std::vector<PatchRegion> *regions) {
  regions->clear();
  ByteReader r;
  ReaderInit(&r, newSequence, newSize);
  while (!ReaderIsEmpty(&r)) {
    uint32_t start = static_cast<uint32_t>(r.cursor - r.begin);
    ArchiveEntry e;
    if (ReadArchiveEntry(&r, &e) != 0) return false;
    regions->push_back({start, static_cast<uint32_t>(r.cursor - r.begin) - start});
  }
  return true;
}

int MakeRegionPatch(const uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                    const std::vector<uint8_t> &maps, const std::vector<CopyRun> &runs,
                    const std::vector<PatchRegion> &regions, const DictionarySettings &settings, unsigned threads,
                    std::vector<uint8_t> *patch, std::vector<uint8_t> *dictionary, RegionChoice *choice) {
  patch->clear();
  std::vector<uint8_t> whole;
  StreamCuts cuts;
  for (const PatchRegion &g : regions) cuts.ends.push_back(g.newStart + g.newLength);
  // A region's share compressed alone costs more than it adds to the whole
  // alignment patch, whose sub-streams share their statistics: on a minor
  // update of Windows programs the shares alone came to 1.28 times the
  // whole. So each share is scaled by the whole against the sum of the
  // shares before it is weighed against the coded stream.
  std::vector<uint64_t> alone(regions.size());
  uint64_t together = 0;
  int coded = kDictionaryOk;
  std::vector<PoolJob> jobs;
  // liblzma's match finder takes about 12 bytes for each byte it holds.
  jobs.push_back({12 * (uint64_t(oldSize) + newSize), [&] {
                    coded = MakeDictionaryPatch(oldBytes, oldSize, newBytes, newSize, maps, settings, &whole, &cuts);
                  }});
  jobs.push_back({12 * uint64_t(newSize), [&] {
                    together = AlignedCost(oldBytes, newBytes, runs, regions.data(), regions.size());
                  }});
  for (size_t i = 0; i < regions.size(); i++)
    jobs.push_back({12 * uint64_t(regions[i].newLength),
                    [&, i] { alone[i] = AlignedCost(oldBytes, newBytes, runs, &regions[i], 1); }});
  RunPoolJobs(jobs, threads ? threads : 1, UINT64_MAX);
  if (coded != kDictionaryOk) return coded;

  uint64_t shares = 0;
  for (uint64_t a : alone) shares += a;
  std::vector<bool> isCoded(regions.size());
  RegionChoice counted = {0, 0};
  std::vector<uint8_t> codedBytes;
  for (size_t i = 0; i < regions.size(); i++) {
    uint64_t stream = cuts.streamAt[i] - (i ? cuts.streamAt[i - 1] : 0);
    // stream < alone * together / shares, in whole numbers.
    isCoded[i] = stream * shares < alone[i] * together;
    if (!isCoded[i]) continue;
    counted.coded++;
    codedBytes.insert(codedBytes.end(), newBytes + regions[i].newStart,
                      newBytes + regions[i].newStart + regions[i].newLength);
  }
  counted.aligned = static_cast<uint32_t>(regions.size()) - counted.coded;

  // The coded regions' stream: the dictionary patch's own where every
  // region is coded, else one of their bytes alone.
  std::vector<uint8_t> stream;
  if (counted.coded > 0 && counted.coded == regions.size()) {
    stream.assign(whole.end() - static_cast<long>(cuts.streamAt.back() + 5), whole.end());
  } else if (counted.coded > 0) {
    coded = AppendDictionaryStream(oldBytes, oldSize, codedBytes.data(), static_cast<uint32_t>(codedBytes.size()),
                                   settings, &stream);
    if (coded != kDictionaryOk) return coded;
  }
  std::vector<uint8_t>().swap(codedBytes);
  if (dictionary) dictionary->swap(whole);
  std::vector<uint8_t>().swap(whole);

  PatchWriter w;
  PatchWriterInit(&w);
  StretchWriter s{&w, oldBytes};
  uint32_t aligned = 0;
  for (size_t i = 0; i < regions.size(); i++) {
    if (isCoded[i]) continue;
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
  // Neighbouring regions of one kind are listed as one.
  std::vector<uint8_t> list;
  uint32_t listed = 0;
  for (size_t i = 0; i < regions.size();) {
    size_t j = i;
    uint32_t length = 0;
    while (j < regions.size() && isCoded[j] == isCoded[i]) length += regions[j++].newLength;
    AppendVarint(&list, isCoded[i] ? kRegionCoded : kRegionAligned);
    AppendVarint(&list, length);
    listed++;
    i = j;
  }
  AppendVarint(patch, listed);
  patch->insert(patch->end(), list.begin(), list.end());
  AppendVarint(patch, static_cast<uint32_t>(alignment.size()));
  patch->insert(patch->end(), alignment.begin(), alignment.end());
  patch->insert(patch->end(), stream.begin(), stream.end());
  if (choice) *choice = counted;
  return kDictionaryOk;
}
