// The shared file operations on Windows: thin calls into kernel32 on UTF-16
// paths converted into buffers of kPathUnits units.
#include <windows.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "common/result_codes.h"

static bool ToWide(const char *path, WCHAR out[kPathUnits]) {
  return Utf8ToUtf16(path, out, kPathUnits) >= 0;
}

static int WriteAndClose(const char *path, const void *bytes, uint32_t n, bool flush) {
  WCHAR wide[kPathUnits];
  if (!ToWide(path, wide)) return kResultPathConversion;
  HANDLE file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? kResultFileInUse : kResultCreateFailed;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes, n, &written, nullptr);
  // Without the flush a power cut can leave the file at its full length with
  // zeros for content, even after the rename that publishes it is on disk.
  if (ok && flush) ok = FlushFileBuffers(file);
  CloseHandle(file);
  if (!ok || written != n) {
    DeleteFileW(wide);
    return kResultWriteFailed;
  }
  return 0;
}

int WriteWholeFile(const char *path, const void *bytes, uint32_t n) { return WriteAndClose(path, bytes, n, false); }

int WriteWholeFileFlushed(const char *path, const void *bytes, uint32_t n) {
  return WriteAndClose(path, bytes, n, true);
}

bool CreateDirectoryUtf8(const char *path) {
  WCHAR wide[kPathUnits];
  return ToWide(path, wide) && CreateDirectoryW(wide, nullptr);
}

bool RemoveDirectoryUtf8(const char *path) {
  WCHAR wide[kPathUnits];
  return ToWide(path, wide) && RemoveDirectoryW(wide);
}

// DeleteFile refuses a read-only file: an installed file the user or a
// copy from a CD made read-only would stay behind as a "~TMP" file for good
// once moved aside. Every file deleted here is one the installer wrote or
// moved aside itself: the attribute is cleared and the delete tried again.
static BOOL DeleteEvenReadOnly(const WCHAR *wide) {
  if (DeleteFileW(wide)) return TRUE;
  DWORD error = GetLastError();
  DWORD attributes = GetFileAttributesW(wide);
  if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_READONLY) || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !SetFileAttributesW(wide, attributes & ~FILE_ATTRIBUTE_READONLY)) {
    SetLastError(error);
    return FALSE;
  }
  // A file still in use stays writable: a delete scheduled for the restart
  // then meets no read-only file either.
  return DeleteFileW(wide);
}

bool DeleteFileUtf8(const char *path) {
  WCHAR wide[kPathUnits];
  return ToWide(path, wide) && DeleteEvenReadOnly(wide);
}

bool PathExistsUtf8(const char *path) {
  WCHAR wide[kPathUnits];
  return ToWide(path, wide) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

static bool Move(const char *from, const char *to, DWORD extraFlags) {
  WCHAR wideFrom[kPathUnits], wideTo[kPathUnits];
  return ToWide(from, wideFrom) && ToWide(to, wideTo) &&
         MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | extraFlags);
}

bool MoveFileReplacing(const char *from, const char *to) { return Move(from, to, 0); }
bool MoveFileThrough(const char *from, const char *to) { return Move(from, to, MOVEFILE_WRITE_THROUGH); }

bool DeleteOrScheduleDelete(const char *path) {
  WCHAR wide[kPathUnits];
  if (!ToWide(path, wide)) return false;
  if (DeleteEvenReadOnly(wide)) return true;
  // A file that is not there is as good as deleted; registering it would only
  // leave a stale name for the restart to act on.
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
  return MoveFileExW(wide, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

static void CreateOne(const char *dir, void *) { CreateDirectoryUtf8(dir); }
static void RemoveOne(const char *dir, void *) { RemoveDirectoryUtf8(dir); }

void CreateParentDirectories(const char *base, const char *name) {
  ForEachParentDirectory(base, name, false, CreateOne, nullptr);
}

void RemoveEmptyParentDirectories(const char *base, const char *name) {
  ForEachParentDirectory(base, name, true, RemoveOne, nullptr);
}
