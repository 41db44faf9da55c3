// The old version's entry sequence, which a delta's patch is made against
// and applied to: every file of a folder, the archive of a shipped full
// installer, or the files of an installed folder that a delta's old-file
// list names.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "payload/format/byte_reader.h"

struct OldVersion {
  std::string folder;      // its files
  std::string installer;   // or, when folder is empty, a shipped full installer
  const ByteReader *list;  // with folder: only the files this old-file list names, in its order
};

// Reads the sequence; errors name the file at fault. From a list, each file
// is checked for its listed size and digest as the installer checks it, and
// a name the installer would refuse stops the rebuild.
bool ReadOldSequence(const OldVersion &from, std::vector<uint8_t> *sequence, std::string *error);
