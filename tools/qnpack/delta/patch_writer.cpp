/*
 * Builds the stream set of a "GBSDIF42" patch. Each step appends its copy count, literal count,
 * seek, literal bytes and difference bytes to separate streams. The difference bytes are split
 * into zero-run counts and non-zero bytes, and zeroRun carries the pending zero count across calls
 * and parts. Init must come first. Parts written apart can be joined with PatchWriterAppend.
 * Finish writes the last run, the header, the stream sizes and then the streams, which it empties.
 */
#include "delta/patch_writer.h"

#include "payload/format/byte_reader.h"
#include "payload/format/digest160.h"

void PatchWriterInit(PatchWriter *w) {
  for (auto &s : w->streams) s.clear();
  w->zeroRun = 0;
}

void PatchWriteCopyAndExtra(PatchWriter *w, const uint8_t *oldAt, const uint8_t *newAt, uint32_t copy,
                            const uint8_t *extra, uint32_t extraCount) {
  AppendVarint(&w->streams[kStreamCopyCounts], copy);
  AppendVarint(&w->streams[kStreamExtraCounts], extraCount);
  // The applier reads one zero-run count before the first copied byte and
  // one after each non-zero byte; so each non-zero byte is preceded here by
  // the zeros in front of it, and Finish writes the zeros after the last.
  std::vector<uint8_t> &runs = w->streams[kStreamZeroRuns];
  std::vector<uint8_t> &bytes = w->streams[kStreamDiffBytes];
  for (uint32_t i = 0; i < copy; i++) {
    // The difference wraps modulo 256: old 0x10 and new 0x0F give 0xFF.
    uint8_t d = static_cast<uint8_t>(newAt[i] - oldAt[i]);
    if (d == 0) {
      w->zeroRun++;
      continue;
    }
    AppendVarint(&runs, w->zeroRun);
    bytes.push_back(d);
    w->zeroRun = 0;
  }
  w->streams[kStreamExtraBytes].insert(w->streams[kStreamExtraBytes].end(), extra, extra + extraCount);
}

// ZigZag turns small negative seeks into small unsigned values, so they stay short varints.
void PatchWriteSeek(PatchWriter *w, int32_t seek) { AppendVarint(&w->streams[kStreamSeeks], ZigZagEncode(seek)); }

void PatchWriteStep(PatchWriter *w, const uint8_t *oldAt, const uint8_t *newAt, uint32_t copy,
                    const uint8_t *extra, uint32_t extraCount, int32_t seek) {
  PatchWriteCopyAndExtra(w, oldAt, newAt, copy, extra, extraCount);
  PatchWriteSeek(w, seek);
}

void PatchWriterAppend(PatchWriter *w, PatchWriter *part) {
  std::vector<uint8_t> &runs = part->streams[kStreamZeroRuns];
  ByteReader r;
  ReaderInit(&r, runs.data(), static_cast<uint32_t>(runs.size()));
  uint32_t first = 0;
  // An empty runs stream means part held no non-zero difference, so its zeros only lengthen w's
  // pending run.
  if (ReadVarint(&r, &first)) {
    // part's first count holds only the zeros since its own start.
    AppendVarint(&w->streams[kStreamZeroRuns], w->zeroRun + first);
    w->zeroRun = part->zeroRun;
  } else {
    w->zeroRun += part->zeroRun;
  }
  // skip covers part's first count, which was already written above merged with w's run.
  size_t skip = r.cursor - runs.data();
  for (int i = 0; i < kDeltaStreamCount; i++) {
    std::vector<uint8_t> &from = part->streams[i];
    std::vector<uint8_t> &into = w->streams[i];
    into.insert(into.end(), from.begin() + (i == kStreamZeroRuns ? skip : 0), from.end());
    // Swapping with an empty vector releases part's memory instead of only clearing it.
    std::vector<uint8_t>().swap(from);
  }
  part->zeroRun = 0;
}

void PatchWriterFinish(PatchWriter *w, const uint8_t *oldBytes, uint32_t oldSize, uint32_t newSize,
                       std::vector<uint8_t> *out) {
  // The applier reads this count of zeros after the last non-zero difference byte.
  AppendVarint(&w->streams[kStreamZeroRuns], w->zeroRun);
  w->zeroRun = 0;
  uint8_t digest[kDigestSize];
  Digest160(oldBytes, oldSize, digest);
  // Only the first four digest bytes, read little-endian, fill the checksum field.
  uint32_t checksum = LoadLe32(digest);

  out->insert(out->end(), kDeltaPatchTag, kDeltaPatchTag + sizeof kDeltaPatchTag);
  AppendVarint(out, oldSize);
  AppendVarint(out, checksum);
  AppendVarint(out, newSize);
  AppendVarint(out, kStreamSetVersion);
  AppendVarint(out, kDeltaStreamCount);
  // Every stream size comes before any stream bytes, so a reader can find each stream's offset
  // from the header.
  for (auto &s : w->streams) AppendVarint(out, static_cast<uint32_t>(s.size()));
  for (auto &s : w->streams) {
    out->insert(out->end(), s.begin(), s.end());
    std::vector<uint8_t>().swap(s);
  }
}
