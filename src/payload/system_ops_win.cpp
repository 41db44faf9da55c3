// The Win32 side of SystemOps: the shared file operations plus directory
// listing, mapping of installed files, pauses and the process id.
#include <windows.h>
#include <stdlib.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "payload/system_ops_win.h"

// The listing reports the directory itself and its parent as . and .., which are not entries to
// visit.
static bool IsDotOrDotDot(const WCHAR *name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

static int ListDirectory(const char *directory, ListVisitor visit, void *ctx) {
  // The *.* pattern matches every name in the directory, with or without an extension.
  char *pattern = JoinPath(directory, "*.*");
  WCHAR wide[kPathUnits];
  bool converted = pattern && Utf8ToUtf16(pattern, wide, kPathUnits) >= 0;
  free(pattern);
  // A path that cannot be built or converted, like one that cannot be opened, lists as empty and
  // returns 0.
  if (!converted) return 0;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(wide, &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int result = 0;
  do {
    if (IsDotOrDotDot(found.cFileName)) continue;
    char *name = WideToUtf8Dup(found.cFileName);
    if (!name) continue;  // a name no UTF-8 path can reach
    uint32_t kind = 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) kind |= kListedDirectory;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) kind |= kListedReparsePoint;
    // A nonzero result from the visitor stops the listing and is returned. The kind carries the
    // kListedDirectory and kListedReparsePoint bits, and a directory link sets both.
    result = visit(ctx, name, kind);
    free(name);
  } while (result == 0 && FindNextFileW(find, &found));
  FindClose(find);
  return result;
}

bool MapWholeFile(const char *path, MappedFile *out);  // mapped_file_win.cpp
void UnmapWholeFile(MappedFile *file);

// Thin wrappers give the Win32 calls the signatures the table expects.
static void SleepMs(uint32_t ms) { Sleep(ms); }
static uint32_t ProcessId() { return GetCurrentProcessId(); }

// One constant table serves the whole process; NativeSystemOps hands out its address, which stays
// valid for the process's lifetime.
static const SystemOps kNativeOps = {
    .pathExists = PathExistsUtf8,
    .writeWholeFile = WriteWholeFile,
    .moveFile = MoveFileReplacing,
    .writeFlushedFile = WriteWholeFileFlushed,
    .moveFileThrough = MoveFileThrough,
    .deleteFile = DeleteFileUtf8,
    .deleteOrScheduleDelete = DeleteOrScheduleDelete,
    .createDirectory = CreateDirectoryUtf8,
    .removeDirectory = RemoveDirectoryUtf8,
    .createParentDirectories = CreateParentDirectories,
    .removeEmptyParentDirectories = RemoveEmptyParentDirectories,
    .listDirectory = ListDirectory,
    .mapFile = MapWholeFile,
    .unmapFile = UnmapWholeFile,
    .sleepMs = SleepMs,
    .processId = ProcessId,
};

const SystemOps *NativeSystemOps() { return &kNativeOps; }
