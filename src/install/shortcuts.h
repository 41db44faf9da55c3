// Shell links to the client on the desktop and in the Start menu's Programs
// folder, per user or for all users, named by the install mode.
#pragma once

struct RunState;

// Creates the two links for the install directory in the run's mode (and, in program-files mode,
// the URL protocol keys), then tells the shell that the target changed. A link
// that cannot be made is left out; always true.
bool CreateShortcuts(const RunState *state, const char *installDirectory);

// Saves a link at linkPath to target with the given working directory, the
// target's first icon and the arguments (null: none set). True when saved.
bool CreateShellLink(const char *linkPath, const char *target, const char *workingDirectory,
                     const char *arguments);

// "QuarnelBeta Portable - <last component, at most 26 bytes>.lnk", or
// "QuarnelBeta Portable.lnk" when the directory has no last component (a
// drive root). A new heap string, null when the allocation fails.
char *PortableLinkName(const char *installDirectory);
