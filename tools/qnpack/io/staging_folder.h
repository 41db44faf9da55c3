// A folder whose files appear at once: a release set is written into a
// staging folder beside its final path and renamed into place when complete.
// The staging folder's name is unique (a killed run, or a run in another
// container with the same process id, never blocks the next one) and the
// folder stays locked while its run lives, so that the folders of dead runs
// can be told from those of running ones.
#pragma once
#include <string>
#include <vector>

// The marker file a staging folder holds while its run lives; its lock is
// the run's. It is removed just before the folder is renamed into place.
const char kStagingMarker[] = ".qnpack-staging";

// The output folder as a path whose last component names it: trailing
// separators and "/." are dropped ("release-1.2/" is "release-1.2"), and a
// path that ends in "." or ".." (".", "DIR/.", "..") is made absolute, so
// that the staging folder lies beside the folder and not inside it.
std::string OutputFolderPath(const std::string &path);

// Fails unless finalPath is missing or an empty folder (a symbolic link, a
// file or a folder holding anything, even an empty folder, is refused).
bool CheckOutputFolder(const std::string &finalPath, std::string *error);

// Staging folders beside finalPath whose runs have ended without finishing:
// only folders named as this tool names them that hold its marker file,
// whose lock no run holds. A user's folder that merely looks alike is never
// one.
std::vector<std::string> StaleStagingFolders(const std::string &finalPath);
// Removes one of them, checked again under its lock; false with *error
// saying what is left when it could not be removed entirely.
bool RemoveStaleStaging(const std::string &staging, std::string *error);

// Creates the staging folder with its marker, locks and watches it (see
// interrupt_cleanup.h).
bool MakeStagingDirectory(const std::string &finalPath, std::string *staging, std::string *error);
// Removes the marker and renames the staging folder to finalPath, never
// over a folder that is not empty.
bool CommitStagingDirectory(const std::string &staging, const std::string &finalPath, std::string *error);
// Removes the staging folder and the files in it.
void RemoveStagingDirectory(const std::string &staging);
