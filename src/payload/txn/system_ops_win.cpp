// The Win32 side of SystemOps: the shared file operations plus directory
// listing, mapping of installed files, pauses and the process id.
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "common/file_handles_win.h"
#include "common/file_ops.h"
#include "common/paths.h"
#include "payload/txn/system_ops_win.h"

// True for the "." and ".." entries a listing returns, which no visitor sees.
static bool IsDotOrDotDot(const WCHAR *name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Lists through FindFirstFileW with a "*.*" pattern. A path that cannot be joined or converted, or
// a directory that cannot be opened, lists as 0, the same as an empty one.
static int ListDirectory(const char *directory, ListVisitor visit, void *ctx) {
  char *pattern = JoinPath(directory, "*.*");
  WCHAR wide[kPathUnits];
  bool converted = pattern && Utf8ToUtf16(pattern, wide, kPathUnits) >= 0;
  free(pattern);
  if (!converted) return 0;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(wide, &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int result = 0;
  do {
    // In a do-while, continue goes to the loop test, so FindNextFileW still fetches the next entry
    // after a skipped one.
    if (IsDotOrDotDot(found.cFileName)) continue;
    char *name = WideToUtf8Dup(found.cFileName);
    if (!name) continue;  // a name no UTF-8 path can reach
    uint32_t kind = 0;
    // The kind bits are taken from the listing's attributes; a directory junction carries both.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) kind |= kListedDirectory;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) kind |= kListedReparsePoint;
    result = visit(ctx, name, kind);
    free(name);
  } while (result == 0 && FindNextFileW(find, &found));
  FindClose(find);
  return result;
}

// Opens whatever stands at the path itself, link or not. It asks only for attribute rights and
// shares everything, so the look does not block others. Backup semantics lets it open directories
// too.
static HANDLE OpenNotFollowing(const WCHAR *path) {
  return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

static uint32_t PathKind(const char *path, uint64_t *size) {
  WCHAR wide[kPathUnits];
  if (Utf8ToUtf16(path, wide, kPathUnits) < 0) return kPathOther;
  DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    // Only a missing file or a missing path counts as missing; any other failure, such as a denied
    // look, is kPathOther.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kPathMissing : kPathOther;
  }
  // The attributes and the handle below are both checked for a link, since the path may change
  // between the two calls.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kPathOther;
  HANDLE handle = OpenNotFollowing(wide);
  if (handle == INVALID_HANDLE_VALUE) return kPathOther;
  BY_HANDLE_FILE_INFORMATION info;
  uint32_t kind = kPathOther;
  // A device fails the disk check. *size is only written for a plain file or directory.
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && OpensAsItself(handle, wide)) {
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathDirectory : kPathFile;
    *size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  CloseHandle(handle);
  return kind;
}

// ---- Directories held for the length of a commit ---------------------------
//
// The installer is single-threaded: one list of held directories serves
// the run.

struct HeldDirectory {
  HANDLE handle;
  WCHAR *path;
};
// Held directories, kept as an array grown by doubling; entries past g_heldCount are not in use.
static HeldDirectory *g_held;
static uint32_t g_heldCount, g_heldCapacity;

// A linear search with a case-insensitive match, so one directory spelled in two cases is held
// once.
static HeldDirectory *FindHeld(const WCHAR *wide) {
  for (uint32_t i = 0; i < g_heldCount; i++)
    if (lstrcmpiW(g_held[i].path, wide) == 0) return &g_held[i];
  return nullptr;
}

// Holds a directory once: asking again for a held path returns kPathDirectory without a second
// handle. A failed growth holds nothing and reports kPathOther.
static uint32_t HoldWide(const WCHAR *wide) {
  if (FindHeld(wide)) return kPathDirectory;
  if (g_heldCount == g_heldCapacity) {
    uint32_t capacity = g_heldCapacity ? 2 * g_heldCapacity : 16;
    HeldDirectory *grown = static_cast<HeldDirectory *>(realloc(g_held, capacity * sizeof(HeldDirectory)));
    if (!grown) return kPathOther;
    g_held = grown;
    g_heldCapacity = capacity;
  }
  uint32_t kind;
  // No delete sharing: a rename or deletion of the directory, which a
  // swap for a junction needs, fails while the handle is open.
  HANDLE handle = OpenPlain(wide, FILE_LIST_DIRECTORY | FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &kind);
  if (handle == INVALID_HANDLE_VALUE) return kind == kPlainMissing ? kPathMissing : kPathOther;
  // Only a directory is kept. When the copy of its path fails, it is let go and reported as
  // kPathOther, like anything but a file.
  WCHAR *copy = kind == kPlainDirectory ? _wcsdup(wide) : nullptr;
  if (!copy) {
    CloseHandle(handle);
    return kind == kPlainFile ? kPathFile : kPathOther;
  }
  g_held[g_heldCount].handle = handle;
  g_held[g_heldCount].path = copy;
  g_heldCount++;
  return kPathDirectory;
}

static uint32_t HoldDirectory(const char *path) {
  WCHAR wide[kPathUnits];
  return Utf8ToUtf16(path, wide, kPathUnits) < 0 ? kPathOther : HoldWide(wide);
}

// Lets one held directory go; false when it was not held.
static bool Release(const WCHAR *wide) {
  // The last entry takes the freed slot, so the list keeps no order.
  HeldDirectory *held = FindHeld(wide);
  if (!held) return false;
  CloseHandle(held->handle);
  free(held->path);
  *held = g_held[--g_heldCount];
  return true;
}

// Closes every handle from the end; the array itself stays allocated for later holds.
static void ReleaseHeldDirectories() {
  while (g_heldCount) {
    g_heldCount--;
    CloseHandle(g_held[g_heldCount].handle);
    free(g_held[g_heldCount].path);
  }
}

static bool RemoveEmptyDirectory(const char *path) {
  WCHAR wide[kPathUnits];
  if (Utf8ToUtf16(path, wide, kPathUnits) < 0) return false;
  // The hold shares no deletion, not even with this process.
  bool wasHeld = Release(wide);
  bool removed = RemoveEmptyDirectoryByHandle(wide);
  // When the removal fails, the directory is held again, so a failed removal leaves it held as
  // before; the result of that hold is not checked.
  if (!removed && wasHeld) HoldWide(wide);
  return removed;
}

// The result of the directory creation is ignored: HoldDirectory then reports what stands there,
// which also covers a directory that already existed.
static void CreateAndHold(const char *directory, void *ctx) {
  uint32_t *kind = static_cast<uint32_t *>(ctx);
  if (*kind != kPathDirectory) return;  // nothing is created past what is not a plain directory
  CreateDirectoryUtf8(directory);
  *kind = HoldDirectory(directory);
}

// With an empty base, this falls back to the unheld creation for absolute paths. Otherwise base is
// held first and its kind seeds the walk. A base that is not a plain directory creates nothing
// below it, and the first failing level stops the rest.
static uint32_t CreateHeldParents(const char *base, const char *name) {
  if (!*base) {
    CreateParentDirectories(base, name);
    return kPathDirectory;
  }
  uint32_t kind = HoldDirectory(base);
  ForEachParentDirectory(base, name, false, CreateAndHold, &kind);
  return kind;
}

// Its result is dropped: a directory that is not empty, or a link, simply stays.
static void RemoveOne(const char *directory, void *) { RemoveEmptyDirectory(directory); }

static void RemoveEmptyParents(const char *base, const char *name) {
  ForEachParentDirectory(base, name, true, RemoveOne, nullptr);
}

bool MapWholeFile(const char *path, MappedFile *out);  // mapped_file_win.cpp
void UnmapWholeFile(MappedFile *file);

static void SleepMs(uint32_t ms) { Sleep(ms); }
static uint32_t ProcessId() { return GetCurrentProcessId(); }

// One static table serves the whole run; NativeSystemOps returns the same pointer each time.
static const SystemOps kNativeOps = {
    .pathExists = PathExistsUtf8,
    .pathKind = PathKind,
    .writeWholeFile = WriteWholeFile,
    .createFileDurably = CreateNewFileFlushed,
    .moveFileDurably = MoveFileThrough,
    .deleteFile = DeleteFileUtf8,
    .deleteOrScheduleDelete = DeleteOrScheduleDelete,
    .createDirectory = CreateDirectoryUtf8,
    .removeDirectory = RemoveDirectoryUtf8,
    .removeEmptyDirectory = RemoveEmptyDirectory,
    .createParentDirectories = CreateHeldParents,
    .removeEmptyParentDirectories = RemoveEmptyParents,
    .holdDirectory = HoldDirectory,
    .releaseHeldDirectories = ReleaseHeldDirectories,
    .listDirectory = ListDirectory,
    .mapFile = MapWholeFile,
    .unmapFile = UnmapWholeFile,
    .sleepMs = SleepMs,
    .processId = ProcessId,
    .randomNumber = RandomNumber,
};

const SystemOps *NativeSystemOps() { return &kNativeOps; }
