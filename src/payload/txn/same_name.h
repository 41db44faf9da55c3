// Relative names compared as Windows opens them.
#pragma once

// True when two relative names denote the same file as Windows opens them:
// letters compared without case over Unicode, "\" read as "/".
bool SameRelativeName(const char *a, const char *b);
