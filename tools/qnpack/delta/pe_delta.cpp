#include "delta/pe_delta.h"

#include <string.h>

#include <algorithm>

#include "delta/pe_map.h"
#include "io/varint.h"
#include "payload/delta/pe_patch.h"
#include "payload/delta/pe_predict.h"

namespace {

// A predicting patch less than one part in this many smaller than the plain
// one is a close call. Where it was smaller by more, it also compressed
// smaller on every pair measured; a close call of a major update's
// libraries (the difference mostly debug data and changed code) came out
// 0.1% larger.
const uint64_t kCloseCallOf = 20;

uint32_t Mismatches(const uint8_t *a, const uint8_t *b, uint32_t n) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; i++) count += a[i] != b[i];
  return count;
}

// The copy runs cut at the old images' ends, by old image.
std::vector<std::vector<CopyRun>> RunsByImage(const std::vector<CopyRun> &runs, const std::vector<PeImage> &oldImages) {
  std::vector<std::vector<CopyRun>> byImage(oldImages.size());
  for (const CopyRun &run : runs) {
    uint32_t o = run.oldStart, n = run.newStart, left = run.length;
    while (left > 0) {
      uint32_t skip = 0;
      uint32_t oi = ImageAt(oldImages, o, &skip);
      uint32_t step = std::min(left, oi == kNoImage ? skip : oldImages[oi].start + oldImages[oi].extent - o);
      if (oi != kNoImage) byImage[oi].push_back({n, o, step});
      o += step;
      n += step;
      left -= step;
    }
  }
  return byImage;
}

// Predicts the image in a copy of its own and, when that makes more of its
// copied bytes equal to the new bytes than the map takes, writes the
// prediction over the old bytes.
bool PredictIfItPays(uint8_t *oldBytes, const PeImage &image, const ImageMap &m, const std::vector<CopyRun> &runs,
                     const uint8_t *newBytes, std::vector<uint8_t> *scratch) {
  scratch->assign(oldBytes + image.start, oldBytes + image.start + image.extent);
  PeImage alone = image;
  alone.start = 0;
  PredictImage(scratch->data(), alone, {m.newImageBase, m.steps.data(), static_cast<uint32_t>(m.steps.size())});
  uint64_t before = 0, after = 0;
  for (const CopyRun &r : runs) {
    before += Mismatches(oldBytes + r.oldStart, newBytes + r.newStart, r.length);
    after += Mismatches(scratch->data() + (r.oldStart - image.start), newBytes + r.newStart, r.length);
  }
  std::vector<uint8_t> encoded;
  AppendMap(m, 0, &encoded);
  if (after + encoded.size() >= before) return false;
  memcpy(oldBytes + image.start, scratch->data(), image.extent);
  return true;
}

}  // namespace

int MakePatchCandidates(uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                        const DiffSettings &settings, bool predictImages, const DiffProgress *progress,
                        PatchCandidates *out, PatchChoice *choice) {
  PatchChoice ignored;
  if (!choice) choice = &ignored;
  *choice = {0, 0, 0, 0};
  out->plain.clear();
  out->predicted.clear();
  out->maps.assign(1, 0);
  out->runs.clear();
  std::vector<CopyRun> &runs = out->runs;
  int res = MakeDeltaPatch(oldBytes, oldSize, newBytes, newSize, settings, progress, &out->plain,
                           predictImages ? &runs : nullptr);
  choice->plainBytes = out->plain.size();
  if (res != kDiffOk || !predictImages) return res;
  std::vector<PeImage> oldImages = FindImages(oldBytes, oldSize);
  choice->imagesFound = static_cast<uint32_t>(oldImages.size());
  if (oldImages.empty()) return kDiffOk;
  std::vector<PeImage> newImages = FindImages(newBytes, newSize);
  std::vector<ImageMap> maps = DeriveMaps(runs, oldBytes, oldImages, newBytes, newImages);
  if (maps.empty()) return kDiffOk;

  // Each image keeps its map only where it pays; the old bytes of those
  // become their prediction.
  std::vector<std::vector<CopyRun>> runsOf = RunsByImage(runs, oldImages);
  std::vector<uint8_t> scratch;
  std::vector<const ImageMap *> kept;
  for (const ImageMap &m : maps) {
    if (PredictIfItPays(oldBytes, oldImages[m.oldImage], m, runsOf[m.oldImage], newBytes, &scratch))
      kept.push_back(&m);
  }
  std::vector<std::vector<CopyRun>>().swap(runsOf);
  std::vector<uint8_t>().swap(scratch);
  choice->imagesMapped = static_cast<uint32_t>(kept.size());
  if (kept.empty()) return kDiffOk;
  out->maps.clear();
  AppendVarint(&out->maps, static_cast<uint32_t>(kept.size()));
  uint32_t next = 0;
  for (const ImageMap *m : kept) {
    AppendMap(*m, m->oldImage - next, &out->maps);
    next = m->oldImage + 1;
  }
  out->predicted.assign(kPePatchTag, kPePatchTag + sizeof kPePatchTag);
  out->predicted.insert(out->predicted.end(), out->maps.begin(), out->maps.end());
  std::vector<CopyRun>().swap(runs);
  res = MakeDeltaPatch(oldBytes, oldSize, newBytes, newSize, settings, progress, &out->predicted, &runs);
  if (res != kDiffOk) return res;
  choice->predictedBytes = out->predicted.size();
  return kDiffOk;
}

int MakeSmallerPatch(uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                     const DiffSettings &settings, bool predictImages, const DiffProgress *progress,
                     std::vector<uint8_t> *patch, PatchChoice *choice, std::vector<uint8_t> *plainPatch) {
  PatchChoice ignored;
  if (!choice) choice = &ignored;
  PatchCandidates c;
  int res = MakePatchCandidates(oldBytes, oldSize, newBytes, newSize, settings, predictImages, progress, &c, choice);
  if (res != kDiffOk) return res;
  bool predicted = !c.predicted.empty() && choice->predictedBytes < choice->plainBytes;
  // A close call may go the other way once compressed.
  if (predicted && plainPatch && choice->predictedBytes * kCloseCallOf > choice->plainBytes * (kCloseCallOf - 1))
    plainPatch->swap(c.plain);
  std::vector<uint8_t> &kept = predicted ? c.predicted : c.plain;
  if (patch->empty())
    patch->swap(kept);
  else
    patch->insert(patch->end(), kept.begin(), kept.end());
  return kDiffOk;
}
