// Checks of the names a tree is packed under: every name must be one the
// installer writes inside its target directory, and no two may land on the
// same file of a Windows file system.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "io/file_system.h"

// Empty when the relative "/"-separated name can be an entry name; otherwise
// the reason, to be shown after the name.
std::string EntryNameProblem(const std::string &name);

// Sorts files into the archive order (byte order of the names) and checks
// every name and the set: no two equal ignoring case (over Unicode, as NTFS
// compares), and no file equal, ignoring case, to a directory that another
// name needs. On failure
// *error names the file.
bool SortAndCheckNames(std::vector<TreeFile> *files, std::string *error);

// An entry name as a relative path on this side: the installer takes "\" as
// a separator too, and here it becomes "/".
std::string SlashName(const uint8_t *name, uint32_t length);
