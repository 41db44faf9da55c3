// "index": which file of a release set a client gets; the check of a set's
// files against its index, the index made anew after the files were signed,
// and the index of a set whose installers were made by separate runs.
#pragma once
#include <string>

#include "release/release_index.h"
#include "release/release_options.h"

bool RunIndex(const IndexOptions &o, std::string *error);

// Size and SHA-256 of a finished file, read back from the disk.
bool DescribeSetFile(const std::string &path, SetFile *f, std::string *error);

// Writes index.json of the set in folder set, complete or not at all.
bool WriteSetIndex(const std::string &set, const ReleaseIndex &index, std::string *error);
