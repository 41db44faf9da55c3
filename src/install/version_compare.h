// The installed-version rule: which ProductVersion texts count as the same
// as or newer than the installer's own.
#pragma once

// Compares two texts with runs of decimal digits taken as numbers (32-bit,
// longer runs wrap) and every other byte as an unsigned value. Negative when
// a sorts before b, 0 when equal, positive when after. "07" equals "7".
int CompareNatural(const char *a, const char *b);

// True when the installed version counts as the same as or newer than the own
// one. A part after the first "-" is compared on its own, and only between
// versions with the same text up to that "-"; a version without such a tail
// never counts as replaced by one with a tail.
bool VersionNotNewerThan(const char *own, const char *installed);
