// A folder whose files appear at once: a release set is written into a
// staging folder beside its final path and renamed into place when complete.
// The staging folder's name is unique (a killed run, or a run in another
// container with the same process id, never blocks the next one) and the
// folder stays locked while its run lives, so that the folders of dead runs
// can be told from those of running ones.
#pragma once
#include <string>
#include <vector>

// finalPath without its trailing separators ("release-1.2/" is
// "release-1.2").
std::string WithoutTrailingSeparators(const std::string &path);

// Fails unless finalPath is missing or an empty folder (a symbolic link, a
// file or a folder holding anything, even an empty folder, is refused).
bool CheckOutputFolder(const std::string &finalPath, std::string *error);

// Staging folders beside finalPath whose runs have ended without finishing.
std::vector<std::string> StaleStagingFolders(const std::string &finalPath);

// Creates, locks and watches (see interrupt_cleanup.h) the staging folder.
bool MakeStagingDirectory(const std::string &finalPath, std::string *staging, std::string *error);
// Renames the staging folder to finalPath, never over a folder that is not
// empty.
bool CommitStagingDirectory(const std::string &staging, const std::string &finalPath, std::string *error);
// Removes the staging folder and the files in it.
void RemoveStagingDirectory(const std::string &staging);
