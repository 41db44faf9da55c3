// Whether a folder holds an install of the client. Sweeps delete what an
// earlier install left behind; in a folder that never held one (a portable
// install run from Downloads, an update pointed at Documents) every file is
// the user's, and nothing may be swept there.
#pragma once

#include "payload/txn/system_ops.h"

// The file in the target directory that receives the archive's digest after
// every successful extraction.
extern const char kInstalledVersionFile[];  // "inst_ver.dat"

// The client's main executable in the install folder.
extern const char kClientExecutableName[];  // "QuarnelBeta.exe"

// True when the folder's "inst_ver.dat" names a version (a file of exactly
// one digest), or the client executable is a file there.
bool HoldsInstall(const char *folder, const SystemOps *ops);
