/*
 * Provides the steps behind the packing commands: reading the stub, building LZMA settings, the
 * decoded size limit, compressing one buffer, and the delta path. BuildDeltaArchives lists the old
 * entries, compares the two sequences, makes each patch the kind allows and wraps each patch in a
 * delta archive. CompressDeltaArchive then compresses every archive and keeps the smallest body.
 * Each long step is reported as a progress stage with a start and an end.
 */
#include "pack/pack_steps.h"

#include "delta/delta_body.h"
#include "delta/dict_delta.h"
#include "delta/pe_delta.h"
#include "delta/region_delta.h"
#include "io/file_system.h"
#include "io/payload_body.h"
#include "pack/archive_writer.h"
#include "payload/format/archive_format.h"
#include "payload/format/byte_reader.h"
#include "payload/format/digest160.h"
#include "payload/format/payload_format.h"

bool ReadStub(const std::string &path, std::vector<uint8_t> *stub, std::string *error) {
  if (!ReadWholeFile(path, stub, error)) return false;
  // An empty file given as the stub fails here rather than producing an installer with no stub in
  // front.
  if (stub->empty()) {
    *error = path + ": the stub is empty";
    return false;
  }
  return true;
}

LzmaSettings SettingsWithDictionary(uint32_t dictMib) {
  LzmaSettings s = DefaultLzmaSettings();
  // MiB are turned into bytes by a shift of 20: the default of 32 gives 33554432.
  s.dictionaryBytes = dictMib << 20;
  return s;
}

bool CheckDecodedSize(const std::vector<uint8_t> &decoded, std::string *error) {
  // A size equal to kMaxDecodedSize is still accepted.
  if (decoded.size() <= kMaxDecodedSize) return true;
  *error = "the archive would be 2 GiB or larger, more than the 32-bit installer can hold";
  return false;
}

namespace {

bool EncodeSucceeded(int res, std::string *error) {
  if (res == kLzmaEncodeOk) return true;
  *error = res == kLzmaEncodeMemory ? "out of memory while compressing" : "the LZMA encoder failed";
  return false;
}

}  // namespace

bool Compress(std::vector<uint8_t> *decoded, uint32_t filter, const LzmaSettings &settings,
              ProgressLine *progress, std::vector<uint8_t> *body, std::string *error) {
  LzmaProgress report = {ProgressReport, progress};
  ProgressStart(progress, filter == kFilterX86 ? "compressing (x86 filter)" : "compressing");
  // The filter runs over *decoded itself, so the vector must not be read by anyone else during the
  // call.
  int res = BuildPayloadBodyInPlace(decoded, filter, settings, &report, body);
  ProgressEnd(progress);
  return EncodeSucceeded(res, error);
}

bool BuildDeltaArchives(uint8_t *oldSequence, uint32_t oldSize, const uint8_t *newSequence, uint32_t newSize,
                        unsigned threads, PatchKind kind, ProgressLine *progress,
                        std::vector<std::vector<uint8_t>> *archives, std::string *error) {
  std::vector<uint8_t> oldList;
  ByteReader r;
  // The walk adds one old-file record for each old entry, in sequence order, built from the
  // entry's name, data and size.
  ReaderInit(&r, oldSequence, oldSize);
  while (!ReaderIsEmpty(&r)) {
    ArchiveEntry e;
    if (ReadArchiveEntry(&r, &e) != 0) {
      *error = "the old entry sequence is malformed";
      return false;
    }
    AppendOldFileRecord(&oldList, std::string(reinterpret_cast<const char *>(e.name), e.nameLength), e.data,
                        e.size);
  }
  std::vector<PatchRegion> regions;
  // The region patch is made only when asked for: on the pairs measured it
  // never came out smaller than the best of the others, and it doubles the
  // time auto takes.
  const bool regionKinds = kind == kPatchRegions;
  // The regions are cut only for the region kind, so only that kind checks the new sequence's
  // structure here.
  if (regionKinds && !CutIntoFileRegions(newSequence, newSize, &regions)) {
    *error = "the new entry sequence is malformed";
    return false;
  }
  uint8_t newDigest[kDigestSize];
  // Every archive built below carries this one digest of the new sequence.
  Digest160(newSequence, newSize, newDigest);
  DiffProgress report = {ProgressReport, progress};
  ProgressStart(progress, "comparing");
  DiffSettings settings = DefaultDiffSettings();
  settings.threads = threads;
  PatchCandidates c;
  // The flag asks for the predicted patch for every kind but plain; it rewrites oldSequence in
  // place, so the dictionary and region patches below work on the rewritten old sequence.
  int res = MakePatchCandidates(oldSequence, oldSize, newSequence, newSize, settings, kind != kPatchPlain, &report,
                                &c, nullptr);
  ProgressEnd(progress);
  if (res != kDiffOk) {
    *error = res == kDiffMemory ? "out of memory while comparing" : "the trees are too large to compare";
    return false;
  }
  // The copy runs are needed only by the region patch; swapping with an empty vector frees their
  // memory at once.
  if (!regionKinds) std::vector<CopyRun>().swap(c.runs);
  std::vector<uint8_t> dictionary, mixed;
  // Auto and dictionary make the dictionary patch, regions makes the region patch, and plain makes
  // neither.
  if (kind == kPatchDictionary || kind == kPatchAuto) {
    ProgressStart(progress, "coding with the old files as dictionary");
    res = MakeDictionaryPatch(oldSequence, oldSize, newSequence, newSize, c.maps, DefaultDictionarySettings(),
                              &dictionary);
    ProgressEnd(progress);
  } else if (regionKinds) {
    ProgressStart(progress, "coding with the old files as dictionary, choosing file by file");
    res = MakeRegionPatch(oldSequence, oldSize, newSequence, newSize, c.maps, c.runs, regions,
                          DefaultDictionarySettings(), threads, &mixed, nullptr, nullptr);
    ProgressEnd(progress);
    // The runs are freed as soon as the region patch no longer needs them.
    std::vector<CopyRun>().swap(c.runs);
  }
  if (res == kDictionaryMemory || res == kDictionaryFailed) {
    *error = res == kDictionaryMemory ? "out of memory while coding with the old files as dictionary"
                                      : "the LZMA coder failed";
    return false;
  }
  // Plain first: on a tie it is kept, since every stub reads it.
  std::vector<std::vector<uint8_t> *> patches;
  // Traced case by case: plain gives [plain]; dictionary gives [dictionary], or [plain] when no
  // dictionary patch came out; regions gives [mixed] or [plain]; auto gives plain, then predicted
  // if made, then dictionary if made.
  if (kind == kPatchAuto || kind == kPatchPlain || (kind == kPatchDictionary && dictionary.empty()) ||
      (kind == kPatchRegions && mixed.empty()))
    patches.push_back(&c.plain);
  if (kind == kPatchAuto && !c.predicted.empty()) patches.push_back(&c.predicted);
  if (!dictionary.empty()) patches.push_back(&dictionary);
  if (!mixed.empty()) patches.push_back(&mixed);
  archives->clear();
  for (std::vector<uint8_t> *patch : patches) {
    archives->emplace_back();
    // The archives differ only in their patch; the digest and the old-file list are the same in
    // each.
    BuildDeltaArchive(newDigest, oldList, *patch, &archives->back());
    // Each patch is freed once it is wrapped, so each patch's bytes are held only until their
    // archive is built.
    std::vector<uint8_t>().swap(*patch);
  }
  return true;
}

bool CompressDeltaArchive(std::vector<std::vector<uint8_t>> *archives, const LzmaSettings &settings,
                          unsigned threads, ProgressLine *progress, std::vector<uint8_t> *body, std::string *error) {
  LzmaProgress report = {ProgressReport, progress};
  bool ok = true;
  // The body is cleared first so a failure on the first archive leaves it empty.
  body->clear();
  for (size_t i = 0; ok && i < archives->size(); i++) {
    std::vector<uint8_t> &archive = (*archives)[i];
    // One archive over the size limit stops the whole step with an error, even when the others
    // would fit.
    ok = CheckDecodedSize(archive, error);
    if (!ok) break;
    std::vector<uint8_t> candidate;
    std::string stage = "compressing";
    // With three archives, the second stage reads "compressing (patch 2 of 3)"; a single archive
    // gets the plain label.
    if (archives->size() > 1) stage += " (patch " + std::to_string(i + 1) + " of " + std::to_string(archives->size()) + ")";
    ProgressStart(progress, stage.c_str());
    ok = EncodeSucceeded(BuildDeltaBody(&archive, settings, threads, &report, &candidate), error);
    ProgressEnd(progress);
    // Each archive is freed right after its compression, whether or not its body is kept.
    std::vector<uint8_t>().swap(archive);
    // The first body is always taken; after that, strict < keeps the earlier body on a tie, so
    // plain, which comes first, wins ties.
    if (ok && (i == 0 || candidate.size() < body->size())) body->swap(candidate);
  }
  // The archives are cleared on failure as well as on success.
  archives->clear();
  return ok;
}
