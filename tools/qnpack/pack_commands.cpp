/*
 * Runs the three pack modes. Each mode reads the stub and builds a decoded archive: a full archive
 * from one tree's entry sequence, a delta archive from the new tree's digest, the old-file list
 * and a patch between the two sequences, or an address list for web. It compresses the archive
 * into a payload body and has WriteInstaller join the stub, the flags and the body in the pending
 * output. A failed comparison or compression discards the pending output. Each long stage is
 * reported on the shared ProgressLine.
 */
#include "pack_commands.h"

#include "archive_writer.h"
#include "delta_diff.h"
#include "file_system.h"
#include "installer_writer.h"
#include "packed_tree.h"
#include "payload/digest160.h"
#include "payload/payload_format.h"
#include "payload_body.h"

namespace {

LzmaSettings SettingsFor(const PackOptions &o) {
  LzmaSettings s = DefaultLzmaSettings();
  // dictMib is in MiB; shifting by 20 turns it into bytes, e.g. 16 gives 16777216.
  s.dictionaryBytes = o.dictMib << 20;
  return s;
}

bool ReadStub(const PackOptions &o, std::vector<uint8_t> *stub, std::string *error) {
  if (!ReadWholeFile(o.stub, stub, error)) return false;
  // A stub that reads without error but holds no bytes is still refused.
  if (stub->empty()) {
    *error = o.stub + ": the stub is empty";
    return false;
  }
  return true;
}

bool CheckDecodedSize(const std::vector<uint8_t> &decoded, std::string *error) {
  // The limit is checked on the decoded archive, before any compressing.
  if (decoded.size() <= kMaxDecodedSize) return true;
  *error = "the archive would be 2 GiB or larger, more than the 32-bit installer can hold";
  return false;
}

bool Compress(const std::vector<uint8_t> &decoded, uint32_t filter, const PackOptions &o, ProgressLine *progress,
              std::vector<uint8_t> *body, std::string *error) {
  LzmaProgress report = {ProgressReport, progress};
  ProgressStart(progress, filter == kFilterX86 ? "compressing (x86 filter)" : "compressing");
  BodyInfo info;
  int res = BuildPayloadBody(decoded, filter, SettingsFor(o), &report, body, &info);
  ProgressEnd(progress);
  // Every result other than memory exhaustion is reported as a general encoder failure.
  if (res == kLzmaEncodeOk) return true;
  *error = res == kLzmaEncodeMemory ? "out of memory while compressing" : "the LZMA encoder failed";
  return false;
}

}  // namespace

// The output's temporary file is made after the files are read (so that it
// is not read itself when it lies inside the tree) and before compressing,
// so that a wrong output path fails before the long work.
bool RunFull(const PackOptions &o, ProgressLine *progress, std::string *error) {
  std::vector<uint8_t> stub, archive, body;
  if (!ReadStub(o, &stub, error)) return false;
  {
    PackedTree tree;
    ProgressStart(progress, "reading files");
    bool read = ReadPackedTree(o.in, &tree, error);
    ProgressEnd(progress);
    if (!read) return false;
    // The tree is scoped so that its file bytes are freed before compression runs.
    BuildFullArchive(tree.sequence, &archive);
  }
  PendingFile out;
  if (!CheckDecodedSize(archive, error) || !PendingOpen(&out, o.out, error)) return false;
  bool ok = Compress(archive, kFilterX86, o, progress, &body, error);
  if (!ok) {
    PendingDiscard(&out);
    return false;
  }
  // o.flags is cut to the 16 bits that the payload header carries.
  return WriteInstaller(&out, stub, static_cast<uint16_t>(o.flags), body, error);
}

bool RunDelta(const PackOptions &o, ProgressLine *progress, std::string *error) {
  std::vector<uint8_t> stub, archive;
  if (!ReadStub(o, &stub, error)) return false;
  PendingFile out;
  bool ok;
  {
    PackedTree oldTree, newTree;
    ProgressStart(progress, "reading files");
    // Both trees are read before the output is opened, so a pending output inside either tree is
    // never read as one of its files.
    ok = ReadPackedTree(o.old, &oldTree, error) && ReadPackedTree(o.neu, &newTree, error);
    ProgressEnd(progress);
    if (!ok || !PendingOpen(&out, o.out, error)) return false;
    {
      std::vector<uint8_t> oldList, patch;
      // One record per old file: its name and its bytes, found in the old sequence through
      // dataOffsets[i].
      for (size_t i = 0; i < oldTree.files.size(); i++) {
        const TreeFile &f = oldTree.files[i];
        AppendOldFileRecord(&oldList, f.name, oldTree.sequence.data() + oldTree.dataOffsets[i],
                            static_cast<uint32_t>(f.size));
      }
      uint8_t newDigest[kDigestSize];
      // The digest covers the whole new entry sequence and goes into the delta archive.
      Digest160(newTree.sequence.data(), newTree.sequence.size(), newDigest);
      DiffProgress report = {ProgressReport, progress};
      ProgressStart(progress, "comparing");
      // The 32-bit casts fit because ReadPackedTree refuses sequences of 2 GiB or more.
      int res = MakeDeltaPatch(oldTree.sequence.data(), static_cast<uint32_t>(oldTree.sequence.size()),
                               newTree.sequence.data(), static_cast<uint32_t>(newTree.sequence.size()),
                               &report, &patch);
      ProgressEnd(progress);
      if (res != kDiffOk) {
        *error = res == kDiffMemory ? "out of memory while comparing" : "the trees are too large to compare";
        ok = false;
      } else {
        BuildDeltaArchive(newDigest, oldList, patch, &archive);
      }
    }
  }
  // The x86 filter helps when the literal bytes are mostly code; keep
  // whichever body is smaller.
  std::vector<uint8_t> plain, filtered;
  // The archive is compressed twice, without and with the x86 filter; a failure at any step leaves
  // ok false.
  ok = ok && CheckDecodedSize(archive, error) && Compress(archive, kFilterNone, o, progress, &plain, error) &&
       Compress(archive, kFilterX86, o, progress, &filtered, error);
  if (!ok) {
    PendingDiscard(&out);
    return false;
  }
  // On equal sizes the unfiltered body is kept.
  return WriteInstaller(&out, stub, static_cast<uint16_t>(o.flags), filtered.size() < plain.size() ? filtered : plain,
                        error);
}

bool RunWeb(const PackOptions &o, ProgressLine *progress, std::string *error) {
  std::vector<uint8_t> stub, list, body;
  PendingFile out;
  if (!ReadStub(o, &stub, error) || !PendingOpen(&out, o.out, error)) return false;
  // The web body is just the address list, compressed without the x86 filter.
  BuildAddressList(o.urls, &list);
  if (!Compress(list, kFilterNone, o, progress, &body, error)) {
    PendingDiscard(&out);
    return false;
  }
  return WriteInstaller(&out, stub, static_cast<uint16_t>(o.flags), body, error);
}
