// Path helpers of the file operations: joining a directory and a relative
// name, cutting the last component, and walking the parent directories of a
// relative name. Pure string work; the file system is touched by callers.
#pragma once
#include <stddef.h>

// Returns directory + "\" + name as a new heap string with every "/" turned
// into "\", after dropping one trailing separator of the directory. An empty
// (or null) directory gives a copy of the name, an empty name a copy of the
// directory, both unchanged. Null when the allocation fails; the caller frees.
char *JoinPath(const char *directory, const char *name);

// Cuts path in place at its last "/" or "\" and returns the new length. A
// separator at index 2 or lower (after "C:") stays, so the result is a root.
// A path without separator is left as it is and 0 is returned.
size_t StripLastComponent(char *path);

// Calls visit(dir, ctx) with base joined to every ancestor of the relative
// name (the part before each "/" or "\"), never the last component. Shallowest
// first, or deepest first when deepestFirst is set (for removal). A joined path
// that is only a drive ("C:") is skipped; with an empty base this walks every
// ancestor of an absolute path. Allocation failures skip that ancestor.
void ForEachParentDirectory(const char *base, const char *name, bool deepestFirst,
                            void (*visit)(const char *dir, void *ctx), void *ctx);

// True for "X:" exactly (a drive letter and a colon).
bool IsBareDrive(const char *path);
