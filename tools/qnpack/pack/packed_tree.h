// A directory tree read into an entry sequence, the form both archives and
// the old-file list are made from.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "io/file_system.h"

struct PackedTree {
  std::vector<TreeFile> files;       // archive order
  std::vector<uint8_t> sequence;     // the entry sequence
  std::vector<uint32_t> dataOffsets; // where each file's bytes start in it
};

// Lists and checks the names of root's files, then reads them into the entry
// sequence; refuses files of 4 GiB or more and a sequence of 2 GiB or more.
bool ReadPackedTree(const std::string &root, PackedTree *tree, std::string *error);
