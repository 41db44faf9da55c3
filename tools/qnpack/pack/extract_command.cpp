/*
 * Runs "extract". It reads the installer file, finds the payload, decodes the body and reads the
 * archive header. A full archive's sequence is checked and split into entries. A delta needs
 * --old: the old-file list and that directory give the old bytes, the patch is applied to them,
 * and the result is checked against the header digest. Files are written only after the whole
 * sequence has passed its digest and every name has passed IsSafeRelativeName.
 */
#include "pack/extract_command.h"

#include <string.h>

#include <vector>

#include "io/file_system.h"
#include "pack/entry_names.h"
#include "pack/inspect.h"
#include "pack/old_sequence.h"
#include "pack/payload_view.h"
#include "common/result_codes.h"
#include "payload/delta/patch_kinds.h"
#include "payload/format/block_alloc.h"
#include "payload/format/archive_format.h"
#include "payload/format/decode.h"
#include "payload/format/digest160.h"
#include "payload/format/payload_format.h"
#include "payload/txn/safe_name.h"

namespace {

// data points into the decoded or patched GrowBuffer, so an Entry is usable only until those
// buffers are released at the end of RunExtract.
struct Entry {
  std::string name;  // "/"-separated
  const uint8_t *data;
  uint32_t size;
};

// r is taken by value so the caller's reader does not move. The digest covers all remaining bytes
// before any entry is parsed, so altered or truncated data fails before any name is looked at.
bool CollectEntries(ByteReader r, const uint8_t digest[kDigestSize], std::vector<Entry> *entries, std::string *error) {
  uint8_t actual[kDigestSize];
  Digest160(r.cursor, ReaderRemaining(&r), actual);
  if (memcmp(actual, digest, kDigestSize) != 0) {
    *error = "the entry sequence does not match the archive digest";
    return false;
  }
  while (!ReaderIsEmpty(&r)) {
    ArchiveEntry e;
    if (ReadArchiveEntry(&r, &e) != 0) {
      *error = "entry " + std::to_string(entries->size() + 1) + " is malformed or truncated";
      return false;
    }
    // Names with a zero byte are refused because the name becomes a std::string path, where the
    // zero would cut it short.
    if (!IsSafeRelativeName(e.name, e.nameLength) || memchr(e.name, 0, e.nameLength)) {
      *error = PrintableName(e.name, e.nameLength) + ": refusing to write outside the target directory";
      return false;
    }
    entries->push_back(Entry{SlashName(e.name, e.nameLength), e.data, e.size});
  }
  return true;
}

// Parent directories are made before each file. A failure stops at that file, and the files
// written before it stay on disk.
bool WriteEntries(const std::string &dir, const std::vector<Entry> &entries, ProgressLine *progress,
                  std::string *error) {
  ProgressStart(progress, "writing files");
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry &e = entries[i];
    if (!MakeParentDirectories(dir, e.name, error) || !WriteFileNoFollow(dir + "/" + e.name, e.data, e.size, error))
      return false;
    ProgressReport(progress, i + 1, entries.size());
  }
  ProgressEnd(progress);
  return true;
}

}  // namespace

bool RunExtract(const ExtractOptions &o, ProgressLine *progress, std::string *error) {
  std::vector<uint8_t> file;
  if (!ReadWholeFile(o.file, &file, error)) return false;
  PayloadView v;
  if (!LocatePayloadIn(file.data(), file.size(), &v, error)) {
    *error = o.file + ": " + *error;
    return false;
  }
  if (v.flags & kFlagWebInstaller) {
    *error = o.file + ": a web installer carries no files (inspect shows its addresses)";
    return false;
  }
  // All three buffers are initialised before any branch can fail, so the releases at the end are
  // valid on every path.
  GrowBuffer decoded, patched, oldBlock;
  GrowInit(&decoded);
  GrowInit(&patched);
  GrowInit(&oldBlock);
  std::vector<uint8_t> rebuiltOld;
  std::vector<Entry> entries;
  bool ok = false;
  ProgressStart(progress, "decoding");
  int res = DecodePayloadBody(v.body, v.bodyLength, &decoded);
  ProgressEnd(progress);
  ByteReader r;
  ReaderInit(&r, decoded.data, decoded.size);
  ArchiveHeader h;
  // Only the success branches set ok; every failure leaves it false and falls through to the
  // shared cleanup.
  if (res != 0) {
    *error = o.file + ": decoding the payload failed with result " + std::to_string(res);
  } else if (!ReadArchiveHeader(&r, &h)) {
    *error = o.file + ": the archive header is truncated";
  } else if (h.type == kArchiveFull) {
    ok = CollectEntries(r, h.digest, &entries, error);
  } else if (h.type != kArchiveDelta) {
    *error = o.file + ": unknown archive type";
  } else if (o.old.empty()) {
    *error = o.file + ": a delta installer needs --old DIR, the previous version's files";
  } else {
    uint32_t listLength;
    ByteReader list;
    if (!ReadVarint(&r, &listLength) || !TakeRange(&r, listLength, &list)) {
      *error = o.file + ": the old-file list is truncated";
    } else if (ReadOldSequence(OldVersion{o.old, "", &list}, &rebuiltOld, error)) {
      ProgressStart(progress, "patching");
      // The old bytes go into a block with room for what a patch decodes
      // behind them, as the installer reserves it.
      uint64_t room = uint64_t(rebuiltOld.size()) + NewBytesBehindOld(r);
      ByteReader made;
      // A room above kMaxBlockSize, or a failed reserve or append, is reported as
      // kResultOutOfMemory. A room of 0 skips the reserve. The append leaves the reserved space
      // free behind the old bytes.
      res = room > kMaxBlockSize || (room > 0 && !GrowReserve(&oldBlock, static_cast<uint32_t>(room))) ||
                    !GrowAppend(&oldBlock, rebuiltOld.data(), static_cast<uint32_t>(rebuiltOld.size()))
                ? kResultOutOfMemory
                : 0;
      // Swapping with an empty vector frees rebuiltOld now that oldBlock holds a copy, so both are
      // not kept in memory during patching.
      std::vector<uint8_t>().swap(rebuiltOld);
      if (res == 0) res = ApplyPatchOfAnyKind(&oldBlock, &r, &patched, &made);
      ProgressEnd(progress);
      if (res != 0) {
        *error = o.file + ": the patch does not fit the old version (result " + std::to_string(res) + ")";
      } else {
        // made is checked against the header digest, which for a delta is the digest of the new
        // entry sequence.
        ok = CollectEntries(made, h.digest, &entries, error);
      }
    }
  }
  // Writing happens only when collection succeeded; the releases below run whatever the outcome.
  ok = ok && WriteEntries(o.dir, entries, progress, error);
  GrowRelease(&decoded);
  GrowRelease(&patched);
  GrowRelease(&oldBlock);
  return ok;
}
