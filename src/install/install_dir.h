// The client's install directory: per user, under Program Files, or beside
// the installer (portable), decided once per process.
#pragma once

struct InstallerOptions;
struct RunState;

// Used when the shell cannot report the folder; neither the mode nor the
// multi-user suffix changes it.
extern const char kFallbackInstallDirectory[];  // "C:\Program\QuarnelBeta"

// The install directory of the run's options, computed on the first call
// and the same string on every later one. Never null; not to be freed.
const char *GetInstallDirectory(const RunState *state);

// The install directory that the options give now, as a new heap string
// (null only when an allocation fails).
char *ComputeInstallDirectory(const InstallerOptions &options);

// The portable install directory for the installer at imagePath: its
// directory, a drive root keeping its backslash (E:\). A new heap string.
char *PortableInstallDirectory(const char *imagePath);

// folder joined with "QuarnelBeta", or "QuarnelBeta-<suffix>" when a
// multi-user suffix is given (as typed; a "/" in it nests directories).
char *InstallDirectoryIn(const char *folder, const char *multiUserSuffix);
