/*
 * Runs the full, delta and web packing commands. Each follows the same path: check that the output
 * is not one of the inputs, read the stub and the inputs, open the pending output, build and
 * compress the body, then hand it to WriteInstaller. Any failure after the output is opened
 * discards it here. WriteInstaller itself commits or discards the output.
 */
#include "pack/pack_commands.h"

#include <algorithm>
#include <thread>

#include "io/file_system.h"
#include "pack/archive_writer.h"
#include "pack/installer_writer.h"
#include "pack/old_sequence.h"
#include "pack/pack_steps.h"
#include "pack/packed_tree.h"
#include "payload/format/payload_format.h"

// The output's temporary file is made after the files are read (so that it
// is not read itself when it lies inside the tree) and before compressing,
// so that a wrong output path fails before the long work.
bool RunFull(const FullOptions &o, ProgressLine *progress, std::string *error) {
  std::vector<uint8_t> stub, archive, body;
  // The output path is checked against the file inputs in the first list and the folder inputs in
  // the second, before anything is read.
  if (!CheckOutputIsNoInput(o.out, {{"--stub", o.stub}}, {{"--in", o.in}}, error) || !ReadStub(o.stub, &stub, error))
    return false;
  {
    PackedTree tree;
    ProgressStart(progress, "reading files");
    bool read = ReadPackedTree(o.in, &tree, error);
    ProgressEnd(progress);
    if (!read) return false;
    archive.swap(tree.sequence);
  }
  // The tree is held once: the archive is made around it and compressed
  // from it.
  MakeFullArchiveInPlace(&archive);
  PendingFile out;
  // The size is checked before the output is opened, so an oversized archive fails without
  // creating a pending file.
  if (!CheckDecodedSize(archive, error) || !PendingOpen(&out, o.out, error)) return false;
  bool ok = Compress(&archive, kFilterX86, SettingsWithDictionary(o.dictMib), progress, &body, error);
  if (!ok) {
    PendingDiscard(&out);
    return false;
  }
  return WriteInstaller(&out, stub, static_cast<uint16_t>(o.flags), body, error);
}

bool RunDelta(const DeltaOptions &o, ProgressLine *progress, std::string *error) {
  std::vector<uint8_t> stub, body;
  std::vector<std::vector<uint8_t>> archives;
  if (!CheckOutputIsNoInput(o.out, {{"--stub", o.stub}, {"--old-installer", o.oldInstaller}},
                            {{"--old", o.old}, {"--new", o.newTree}}, error) ||
      !ReadStub(o.stub, &stub, error))
    return false;
  PendingFile out;
  bool ok;
  // A --jobs of 0 means one thread per core; hardware_concurrency may report 0, and max keeps at
  // least one thread.
  unsigned threads = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  {
    std::vector<uint8_t> oldSequence;
    PackedTree newTree;
    ProgressStart(progress, "reading files");
    // A null list means the whole folder, or the installer's archive when --old is empty.
    ok = ReadOldSequence(OldVersion{o.old, o.oldInstaller, nullptr}, &oldSequence, error) &&
         ReadPackedTree(o.newTree, &newTree, error);
    ProgressEnd(progress);
    if (!ok || !PendingOpen(&out, o.out, error)) return false;
    // The old sequence is passed as writable because BuildDeltaArchives may rewrite it in place.
    ok = BuildDeltaArchives(oldSequence.data(), static_cast<uint32_t>(oldSequence.size()), newTree.sequence.data(),
                            static_cast<uint32_t>(newTree.sequence.size()), threads, o.patchKind, progress,
                            &archives, error);
  }
  // When building failed, ok is already false, so compression is skipped and the discard below
  // runs.
  ok = ok && CompressDeltaArchive(&archives, SettingsWithDictionary(o.dictMib), threads, progress, &body, error);
  if (!ok) {
    PendingDiscard(&out);
    return false;
  }
  return WriteInstaller(&out, stub, static_cast<uint16_t>(o.flags), body, error);
}

bool RunWeb(const WebOptions &o, ProgressLine *progress, std::string *error) {
  std::vector<uint8_t> stub, list, body;
  PendingFile out;
  if (!CheckOutputIsNoInput(o.out, {{"--stub", o.stub}}, {}, error) || !ReadStub(o.stub, &stub, error) ||
      !PendingOpen(&out, o.out, error))
    return false;
  BuildAddressList(o.urls, &list);
  // The web payload uses no filter and the default dictionary, since the web command defines no
  // --dict-mib.
  if (!Compress(&list, kFilterNone, SettingsWithDictionary(kDefaultDictMib), progress, &body, error)) {
    PendingDiscard(&out);
    return false;
  }
  return WriteInstaller(&out, stub, static_cast<uint16_t>(o.flags), body, error);
}
