// What a run leaves behind when it is stopped: staging folders and temporary
// files are registered while they exist, and SIGINT, SIGTERM or SIGHUP removes
// them before the process ends by that signal. A watched path leaves the
// registry when it is renamed into place or removed; the rename and the
// cleanup exclude each other, so a signal never removes a finished output
// nor leaves a half one.
#pragma once
#include <string>

// Call first in main, before any thread starts: the signals are then taken
// by one thread of their own (a process that is the first of a new
// process-id namespace receives them only because handlers are installed).
void WatchInterruptSignals();

void WatchPath(const std::string &path, bool directory);
void UnwatchPath(const std::string &path);
// rename(from, to) and from leaves the registry, as one step against the
// cleanup. noReplace: fails instead of replacing an existing to.
bool RenameWatched(const std::string &from, const std::string &to, bool noReplace);
// A child's process group (a signing tool and whatever it starts), stopped
// with the run: on SIGINT, SIGTERM or SIGHUP it gets SIGTERM, and SIGKILL
// when it is still there after a grace period, before the paths go.
void WatchProcessGroup(int group);
void UnwatchProcessGroup(int group);
// Removes every watched path now (an error path that ends the run).
void RemoveWatchedPaths();
// Removes a folder's files and subfolders (links are removed, never
// followed) and then the folder; a folder that others still write into is
// emptied again a few times.
// True when the folder is gone afterwards.
bool RemoveFolderAndFiles(const std::string &path);
