// Acting on what stands at a path itself, never on what a link there leads
// to: the Win32 side of the install folder's moves, deletions and held
// directories.
#pragma once
#include <windows.h>
#include <stdint.h>

// What a handle opened by OpenPlain is.
const uint32_t kPlainMissing = 0;  // nothing at the path (no handle)
const uint32_t kPlainFile = 1;
const uint32_t kPlainDirectory = 2;
const uint32_t kPlainOther = 3;  // a link, or what a link leads to; a device; not openable

// Whether the open handle is the path's own file and not what a link leads
// to: its final name is its parent's final name and its own last component.
// Wine opens a file or directory link's target even when asked not to
// follow, and shows it without the reparse attribute: only the final name
// tells. Links above the path (the parent's own) are the caller's to check.
bool OpensAsItself(HANDLE handle, const WCHAR *path);

// Opens what stands at the path without following a link (FILE_FLAG_OPEN_
// REPARSE_POINT, directories too), with the access and sharing given, and
// says in *kind what the handle holds, judged by the handle: kPlainFile or
// kPlainDirectory only for the path's own plain file or directory. The
// caller closes a valid handle whatever *kind says.
HANDLE OpenPlain(const WCHAR *path, DWORD access, DWORD share, DWORD flags, uint32_t *kind);

// Removes the empty plain directory by its handle; a link, or a directory
// that is not empty, stays.
bool RemoveEmptyDirectoryByHandle(const WCHAR *path);
