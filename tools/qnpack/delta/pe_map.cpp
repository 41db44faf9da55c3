#include "delta/pe_map.h"

#include <algorithm>
#include <map>

#include "io/varint.h"
#include "payload/format/byte_reader.h"

namespace {

// Copies shorter than this say little about where code went: short runs of
// zeros or padding match anywhere.
const uint32_t kShortestMappingCopy = 32;

// A stretch copied from old RVAs to new RVAs of one pair of images.
struct Piece {
  uint32_t oldImage, newImage, rva, length;
  int32_t delta;
};

// Cuts each copy run where an image, a section or the headers end on either
// side, and keeps the pieces with RVAs on both sides; *paired counts the
// bytes each pair of images shares.
void CutRuns(const std::vector<CopyRun> &runs, const uint8_t *oldBytes, const std::vector<PeImage> &oldImages,
             const uint8_t *newBytes, const std::vector<PeImage> &newImages, std::vector<Piece> *pieces,
             std::map<uint64_t, uint64_t> *paired) {
  for (const CopyRun &run : runs) {
    uint32_t o = run.oldStart, n = run.newStart, left = run.length;
    while (left > 0) {
      uint32_t oldSkip = 0, newSkip = 0;
      uint32_t oi = ImageAt(oldImages, o, &oldSkip), ni = ImageAt(newImages, n, &newSkip);
      uint32_t step = left;
      if (oi != kNoImage && ni != kNoImage) {
        const PeImage &a = oldImages[oi], &b = newImages[ni];
        uint32_t oldRva, newRva, oldRun, newRun;
        bool oldIn = OffsetToRva(oldBytes, a, o - a.start, &oldRva, &oldRun);
        bool newIn = OffsetToRva(newBytes, b, n - b.start, &newRva, &newRun);
        step = std::min({step, oldRun, newRun});
        if (oldIn && newIn) {
          (*paired)[uint64_t(oi) << 32 | ni] += step;
          if (step >= kShortestMappingCopy)
            pieces->push_back({oi, ni, oldRva, step, static_cast<int32_t>(int64_t(newRva) - oldRva)});
        }
      } else {
        if (oi == kNoImage) step = std::min(step, oldSkip);
        if (ni == kNoImage) step = std::min(step, newSkip);
        if (oi != kNoImage) step = std::min(step, oldImages[oi].start + oldImages[oi].extent - o);
        if (ni != kNoImage) step = std::min(step, newImages[ni].start + newImages[ni].extent - n);
      }
      o += step;
      n += step;
      left -= step;
    }
  }
}

// The steps of one image's map from its pieces sorted by RVA: where two
// pieces overlap the earlier one holds; a piece that moves by the same
// delta as the step before adds no step.
void StepsOf(std::vector<Piece> *pieces, std::vector<PeMapStep> *steps) {
  std::sort(pieces->begin(), pieces->end(), [](const Piece &a, const Piece &b) {
    return a.rva != b.rva ? a.rva < b.rva : a.length > b.length;
  });
  uint64_t covered = 0;
  for (const Piece &p : *pieces) {
    uint64_t end = uint64_t(p.rva) + p.length;
    if (end <= covered || end - std::max<uint64_t>(covered, p.rva) < kShortestMappingCopy) continue;
    uint32_t start = static_cast<uint32_t>(std::max<uint64_t>(covered, p.rva));
    if (steps->empty() || steps->back().delta != p.delta) steps->push_back({start, p.delta});
    covered = end;
  }
}

// Where an old reference's copy in the new image says its target went.
struct TargetMove {
  uint32_t target;
  int32_t delta;
};

struct MoveSearch {
  const uint8_t *oldBytes, *newBytes;
  const PeImage *oldImage, *newImage;
  const std::vector<Piece> *pieces;  // of this pair of images, sorted by RVA
  std::vector<TargetMove> moves;
};

// The piece holding the RVAs [rva, rva + width), or null.
const Piece *PieceHolding(const std::vector<Piece> &pieces, uint32_t rva, uint32_t width) {
  auto after = std::upper_bound(pieces.begin(), pieces.end(), rva,
                                [](uint32_t r, const Piece &p) { return r < p.rva; });
  if (after == pieces.begin()) return nullptr;
  const Piece &p = *(after - 1);
  return uint64_t(rva) + width <= uint64_t(p.rva) + p.length ? &p : nullptr;
}

void FindMove(void *context, const PeReference &ref) {
  MoveSearch *m = static_cast<MoveSearch *>(context);
  uint32_t fieldRva, run;
  if (ref.relative) {
    fieldRva = ref.end - 4;
  } else if (!OffsetToRva(m->oldBytes, *m->oldImage, ref.offset, &fieldRva, &run)) {
    return;
  }
  const Piece *p = PieceHolding(*m->pieces, fieldRva, ref.width);
  uint32_t newOffset;
  if (!p) return;
  uint32_t newFieldRva = static_cast<uint32_t>(int64_t(fieldRva) + p->delta);
  if (!RvaToOffset(m->newBytes, *m->newImage, newFieldRva, ref.width, &newOffset)) return;
  const uint8_t *field = m->newBytes + m->newImage->start + newOffset;
  uint32_t newTarget;
  if (!ReferenceTarget(field, ref.width, ref.relative, newFieldRva + 4, *m->newImage, &newTarget)) return;
  m->moves.push_back({ref.target, static_cast<int32_t>(int64_t(newTarget) - ref.target)});
}

// Targets that the copied references agree moved otherwise than the map
// says (typically data that no copy covers, such as uninitialised data):
// each run of at least two such targets in a row with one delta gets a step
// of its own, and the map's delta resumes behind it.
void RefineSteps(const uint8_t *oldBytes, const PeImage &oldImage, const uint8_t *newBytes, const PeImage &newImage,
                 std::vector<Piece> *pieces, std::vector<PeMapStep> *steps) {
  std::sort(pieces->begin(), pieces->end(), [](const Piece &a, const Piece &b) { return a.rva < b.rva; });
  MoveSearch search = {oldBytes, newBytes, &oldImage, &newImage, pieces, {}};
  VisitReferences(oldBytes, oldImage, FindMove, &search);
  std::vector<TargetMove> &moves = search.moves;
  std::sort(moves.begin(), moves.end(), [](const TargetMove &a, const TargetMove &b) {
    return a.target != b.target ? a.target < b.target : a.delta < b.delta;
  });
  PeAddressMap before = {0, steps->data(), static_cast<uint32_t>(steps->size())};
  std::map<uint32_t, int32_t> refined;
  for (const PeMapStep &s : *steps) refined[s.start] = s.delta;
  for (size_t i = 0; i < moves.size();) {
    int32_t d = 0, mapped;
    bool predicted = MapDelta(before, moves[i].target, &mapped) && mapped == moves[i].delta;
    size_t j = i + 1;
    if (!predicted) {
      MapDelta(before, moves[i].target, &d);
      while (j < moves.size() && moves[j].delta == moves[i].delta) {
        int32_t here = 0;
        MapDelta(before, moves[j].target, &here);
        if (here != d || (MapDelta(before, moves[j].target, &here) && here == moves[j].delta)) break;
        j++;
      }
    }
    uint32_t distinct = 0;
    for (size_t k = i; k < j; k++) distinct += k == i || moves[k].target != moves[k - 1].target;
    if (!predicted && distinct >= 2) {
      uint32_t last = moves[j - 1].target;
      refined[moves[i].target] = moves[i].delta;
      int32_t resume;
      if (last < UINT32_MAX && !refined.count(last + 1) && MapDelta(before, last + 1, &resume))
        refined[last + 1] = resume;
    }
    i = j;
  }
  steps->clear();
  for (const auto &s : refined)
    if (steps->empty() || steps->back().delta != s.second) steps->push_back({s.first, s.second});
}

// Each old image's map to the new image it shares the most copied bytes with.
std::vector<ImageMap> MapsFromPieces(const std::vector<Piece> &pieces, const std::map<uint64_t, uint64_t> &paired,
                                     const uint8_t *oldBytes, const std::vector<PeImage> &oldImages,
                                     const uint8_t *newBytes, const std::vector<PeImage> &newImages) {
  std::map<uint32_t, std::pair<uint32_t, uint64_t>> best;  // old image: new image, bytes
  for (const auto &p : paired) {
    uint32_t oi = static_cast<uint32_t>(p.first >> 32), ni = static_cast<uint32_t>(p.first);
    auto found = best.find(oi);
    if (found == best.end() || p.second > found->second.second) best[oi] = {ni, p.second};
  }
  std::vector<ImageMap> maps;
  std::map<uint32_t, std::vector<Piece>> byImage;
  for (const Piece &p : pieces) {
    if (best[p.oldImage].first == p.newImage) byImage[p.oldImage].push_back(p);
  }
  for (auto &entry : byImage) {
    ImageMap m;
    m.oldImage = entry.first;
    m.newImage = best[entry.first].first;
    m.newImageBase = newImages[best[entry.first].first].imageBase;
    StepsOf(&entry.second, &m.steps);
    RefineSteps(oldBytes, oldImages[m.oldImage], newBytes, newImages[m.newImage], &entry.second, &m.steps);
    if (!m.steps.empty()) maps.push_back(std::move(m));
  }
  return maps;
}

}  // namespace

std::vector<PeImage> FindImages(const uint8_t *bytes, uint32_t size) {
  std::vector<PeImage> images;
  PeImage image;
  for (uint32_t from = 0; FindNextImage(bytes, size, from, &image); from = image.start + image.extent)
    images.push_back(image);
  return images;
}

uint32_t ImageAt(const std::vector<PeImage> &images, uint32_t offset, uint32_t *skip) {
  auto after = std::upper_bound(images.begin(), images.end(), offset,
                                [](uint32_t o, const PeImage &image) { return o < image.start; });
  if (after != images.begin() && offset - (after - 1)->start < (after - 1)->extent)
    return static_cast<uint32_t>(after - 1 - images.begin());
  *skip = after == images.end() ? UINT32_MAX : after->start - offset;
  return kNoImage;
}

std::vector<ImageMap> DeriveMaps(const std::vector<CopyRun> &runs, const uint8_t *oldBytes,
                                 const std::vector<PeImage> &oldImages, const uint8_t *newBytes,
                                 const std::vector<PeImage> &newImages) {
  std::vector<Piece> pieces;
  std::map<uint64_t, uint64_t> paired;
  CutRuns(runs, oldBytes, oldImages, newBytes, newImages, &pieces, &paired);
  return MapsFromPieces(pieces, paired, oldBytes, oldImages, newBytes, newImages);
}

void AppendMap(const ImageMap &m, uint32_t skipped, std::vector<uint8_t> *out) {
  AppendVarint(out, skipped);
  AppendVarint(out, static_cast<uint32_t>(m.newImageBase));
  AppendVarint(out, static_cast<uint32_t>(m.newImageBase >> 32));
  AppendVarint(out, static_cast<uint32_t>(m.steps.size()));
  uint32_t start = 0;
  for (const PeMapStep &s : m.steps) {
    AppendVarint(out, s.start - start);
    AppendVarint(out, ZigZagEncode(s.delta));
    start = s.start;
  }
}

