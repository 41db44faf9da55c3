#include "pack/pack_steps.h"

#include "delta/delta_body.h"
#include "delta/pe_delta.h"
#include "io/file_system.h"
#include "io/payload_body.h"
#include "pack/archive_writer.h"
#include "payload/format/archive_format.h"
#include "payload/format/byte_reader.h"
#include "payload/format/digest160.h"
#include "payload/format/payload_format.h"

bool ReadStub(const std::string &path, std::vector<uint8_t> *stub, std::string *error) {
  if (!ReadWholeFile(path, stub, error)) return false;
  if (stub->empty()) {
    *error = path + ": the stub is empty";
    return false;
  }
  return true;
}

LzmaSettings SettingsWithDictionary(uint32_t dictMib) {
  LzmaSettings s = DefaultLzmaSettings();
  s.dictionaryBytes = dictMib << 20;
  return s;
}

bool CheckDecodedSize(const std::vector<uint8_t> &decoded, std::string *error) {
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
  int res = BuildPayloadBodyInPlace(decoded, filter, settings, &report, body);
  ProgressEnd(progress);
  return EncodeSucceeded(res, error);
}

bool BuildDeltaArchiveFrom(uint8_t *oldSequence, uint32_t oldSize, const uint8_t *newSequence,
                           uint32_t newSize, unsigned threads, bool predictImages, ProgressLine *progress,
                           std::vector<uint8_t> *archive, std::vector<uint8_t> *plainArchive, std::string *error) {
  std::vector<uint8_t> oldList, patch, plainPatch;
  ByteReader r;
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
  uint8_t newDigest[kDigestSize];
  Digest160(newSequence, newSize, newDigest);
  DiffProgress report = {ProgressReport, progress};
  ProgressStart(progress, "comparing");
  DiffSettings settings = DefaultDiffSettings();
  settings.threads = threads;
  int res = MakeSmallerPatch(oldSequence, oldSize, newSequence, newSize, settings, predictImages, &report, &patch,
                             nullptr, &plainPatch);
  ProgressEnd(progress);
  if (res != kDiffOk) {
    *error = res == kDiffMemory ? "out of memory while comparing" : "the trees are too large to compare";
    return false;
  }
  BuildDeltaArchive(newDigest, oldList, patch, archive);
  plainArchive->clear();
  if (!plainPatch.empty()) BuildDeltaArchive(newDigest, oldList, plainPatch, plainArchive);
  return true;
}

bool CompressDeltaArchive(std::vector<uint8_t> *archive, std::vector<uint8_t> *plainArchive,
                          const LzmaSettings &settings, unsigned threads, ProgressLine *progress,
                          std::vector<uint8_t> *body, std::string *error) {
  if (!CheckDecodedSize(*archive, error)) return false;
  LzmaProgress report = {ProgressReport, progress};
  ProgressStart(progress, "compressing");
  int res = BuildDeltaBody(archive, settings, threads, &report, body);
  ProgressEnd(progress);
  std::vector<uint8_t>().swap(*archive);
  if (res != kLzmaEncodeOk || plainArchive->empty()) return EncodeSucceeded(res, error);
  std::vector<uint8_t> plainBody;
  ProgressStart(progress, "compressing (plain patch)");
  res = BuildDeltaBody(plainArchive, settings, threads, &report, &plainBody);
  ProgressEnd(progress);
  std::vector<uint8_t>().swap(*plainArchive);
  if (res == kLzmaEncodeOk && plainBody.size() <= body->size()) body->swap(plainBody);
  return EncodeSucceeded(res, error);
}
