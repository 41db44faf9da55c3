/*
 * Produces the old version's entry sequence from one of three sources, chosen by which OldVersion
 * fields are set. A folder with a list is rebuilt file by file along the list, and each file is
 * checked against its record. A folder alone is read as a whole packed tree. Otherwise the entry
 * sequence is copied out of a full installer's decoded archive.
 */
#include "pack/old_sequence.h"

#include <string.h>

#include "io/file_system.h"
#include "pack/archive_writer.h"
#include "pack/entry_names.h"
#include "pack/inspect.h"
#include "pack/installer_reader.h"
#include "pack/packed_tree.h"
#include "payload/format/archive_format.h"
#include "payload/format/digest160.h"
#include "payload/txn/safe_name.h"

namespace {

// The list is taken by value, so reading it advances this copy and leaves the caller's reader
// where it was.
bool RebuildAlongList(ByteReader list, const std::string &folder, std::vector<uint8_t> *sequence,
                      std::string *error) {
  std::vector<uint8_t> bytes;
  while (!ReaderIsEmpty(&list)) {
    OldFileRecord f;
    if (ReadOldFileRecord(&list, &f) != 0) {
      *error = "the old-file list is malformed";
      return false;
    }
    if (!IsSafeRelativeName(f.name, f.nameLength)) {
      *error = PrintableName(f.name, f.nameLength) + ": unsafe name in the old-file list";
      return false;
    }
    std::string path = folder + "/" + SlashName(f.name, f.nameLength);
    // On any error, *sequence keeps the entries appended before the failing one.
    if (!ReadWholeFile(path, &bytes, error)) return false;
    uint8_t digest[kDigestSize];
    Digest160(bytes.data(), bytes.size(), digest);
    // Both checks must hold: a file of the listed size but with other content still fails on the
    // digest.
    if (bytes.size() != f.size || memcmp(digest, f.digest, kDigestSize) != 0) {
      *error = path + ": differs from the old version the delta was made for";
      return false;
    }
    // Each rebuilt entry uses the listed name and size, in list order, followed by the file's
    // bytes.
    AppendEntryHeader(sequence, std::string(reinterpret_cast<const char *>(f.name), f.nameLength), f.size);
    sequence->insert(sequence->end(), bytes.begin(), bytes.end());
  }
  return true;
}

}  // namespace

bool ReadOldSequence(const OldVersion &from, std::vector<uint8_t> *sequence, std::string *error) {
  sequence->clear();
  // A list is used only together with a folder; a list without a folder falls through to the
  // installer branch.
  if (!from.folder.empty() && from.list) return RebuildAlongList(*from.list, from.folder, sequence, error);
  if (!from.folder.empty()) {
    PackedTree tree;
    if (!ReadPackedTree(from.folder, &tree, error)) return false;
    // The swap hands over the tree's buffer without copying it.
    sequence->swap(tree.sequence);
    return true;
  }
  InstallerArchive a;
  if (!ReadFullInstaller(from.installer, &a, error)) return false;
  // The entry bytes are copied out before the archive is released.
  sequence->assign(a.rest, a.rest + a.restSize);
  ReleaseInstallerArchive(&a);
  return true;
}
