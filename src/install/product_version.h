// ProductVersion texts of the installed client and of the installer itself,
// and the test whether the installed client is the same or newer.
#pragma once

// The ProductVersion string of the file's version resource in the first
// language and code page of its translation table, as a new heap string
// (ANSI text); null when the file has none.
char *ReadProductVersion(const char *path);

// The installer's own ProductVersion, read from the running image on first
// use and kept for the process; null while it cannot be read (the next call
// tries again). Not to be freed.
const char *GetOwnVersion();

// True when "QuarnelBeta.exe" in the install directory has a ProductVersion
// that counts as the same as or newer than the own one; false when either
// cannot be read. A commit a kill interrupted in that directory is rolled
// back first; false when that fails.
bool IsInstalledSameOrNewer(const char *installDirectory);
