/*
 * Reads every file under a root into one entry sequence. The files are listed, sorted and checked
 * by name, then their sizes are checked against the entry limit and the installer's decoded-size
 * limit. Each file is then appended as an entry header followed by its data, and the offset where
 * each file's data starts is recorded.
 */
#include "pack/packed_tree.h"

#include "pack/archive_writer.h"
#include "pack/entry_names.h"

bool ReadPackedTree(const std::string &root, PackedTree *tree, std::string *error) {
  // All three outputs are cleared so a reused tree starts empty.
  tree->files.clear();
  tree->sequence.clear();
  tree->dataOffsets.clear();
  std::string listError;
  if (!ListTreeFiles(root, &tree->files, &listError)) {
    *error = listError;
    return false;
  }
  if (!SortAndCheckNames(&tree->files, &listError)) {
    *error = root + "/" + listError;
    return false;
  }
  uint64_t total = 0;
  for (const TreeFile &f : tree->files) {
    // This check keeps the 32-bit size cast below exact.
    if (f.size >= 0x100000000ull) {
      *error = root + "/" + f.name + ": file of 4 GiB or more; an entry holds less";
      return false;
    }
    // Each entry is counted as 7 bytes plus its name plus its data: "a.txt" of 100 bytes counts 2
    // + 5 + 5 + 100 = 112.
    total += 2 + f.name.size() + 5 + f.size;
  }
  if (total > kMaxDecodedSize) {
    *error = root + ": the files add up to 2 GiB or more, more than the 32-bit installer can hold";
    return false;
  }
  // With room in front for a full archive's header, which is made in this
  // buffer rather than in a copy of the tree.
  tree->sequence.reserve(static_cast<size_t>(total) + kFullArchiveHeaderSize);
  for (const TreeFile &f : tree->files) {
    AppendEntryHeader(&tree->sequence, f.name, static_cast<uint32_t>(f.size));
    // The offset is taken after the entry header, so it points at the first byte of the file's
    // data.
    tree->dataOffsets.push_back(static_cast<uint32_t>(tree->sequence.size()));
    if (!AppendWholeFile(root + "/" + f.name, f.size, &tree->sequence, error)) return false;
  }
  return true;
}
