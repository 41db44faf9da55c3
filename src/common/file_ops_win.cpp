// The shared file operations on Windows: thin calls into kernel32 on UTF-16
// paths converted into buffers of kPathUnits units.
#include <windows.h>
#include <stdlib.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"

static bool ToWide(const char *path, WCHAR out[kPathUnits]) {
  return Utf8ToUtf16(path, out, kPathUnits) >= 0;
}

// Creates the file as creation says (CREATE_ALWAYS or CREATE_NEW) and writes
// all n bytes; the file is gone again after a failed write.
// Returns: kResultSuccess, kResultWriteFailed, kResultCreateFailed or
// kResultFileInUse (a sharing violation at creation).
static int CreateAndWrite(const WCHAR *wide, DWORD creation, const void *bytes, uint32_t n, bool flush) {
  HANDLE file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, creation,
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

// "~TMP_<process id>_w<attempt>~" beside path (in its directory), as UTF-16;
// false when it does not fit. No install file has such a name, and in an
// install folder the next extraction sweeps what a killed run left there.
static bool NameBeside(const char *path, uint32_t attempt, WCHAR out[kPathUnits]) {
  char name[32] = "~TMP_";
  char *p = name + 5;
  char digits[10];
  int count = 0;
  for (uint32_t id = GetCurrentProcessId(); count == 0 || id; id /= 10) digits[count++] = char('0' + id % 10);
  while (count) *p++ = digits[--count];
  *p++ = '_';
  *p++ = 'w';
  *p++ = char('0' + attempt);
  *p++ = '~';
  *p = 0;
  char *directory = DupString(path);
  if (!directory) return false;
  char *temp = StripLastComponent(directory) ? JoinPath(directory, name) : DupString(name);
  free(directory);
  bool fits = temp && ToWide(temp, out);
  free(temp);
  return fits;
}

const uint32_t kNameBesideAttempts = 10;

// Whether another process holds the file so that it cannot be replaced: a
// move over it fails with access denied as well as with a sharing
// violation, depending on the system. Opened for delete only, the link
// itself where it is one; nothing is read or written.
static bool InUse(const WCHAR *wide) {
  HANDLE file = CreateFileW(wide, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

int WriteWholeFile(const char *path, const void *bytes, uint32_t n) {
  WCHAR wide[kPathUnits];
  if (!ToWide(path, wide)) return kResultPathConversion;
  // Written under a name of its own, made new, so that nothing that stands at
  // either name (a file, or a link a user planted) is opened for writing;
  // the move then replaces the entry at the path itself, a link included,
  // and never writes into what a link leads to.
  WCHAR temp[kPathUnits];
  int result = kResultCreateFailed;
  for (uint32_t attempt = 0; attempt < kNameBesideAttempts; attempt++) {
    if (!NameBeside(path, attempt, temp)) return kResultPathConversion;
    result = CreateAndWrite(temp, CREATE_NEW, bytes, n, true);
    DWORD error = GetLastError();
    if (result != kResultCreateFailed || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)) break;
  }
  if (result != 0) return result;
  if (MoveFileExW(temp, wide, MOVEFILE_REPLACE_EXISTING)) return 0;
  DeleteFileW(temp);
  return InUse(wide) ? kResultFileInUse : kResultCreateFailed;
}

int WriteWholeFileFlushed(const char *path, const void *bytes, uint32_t n) {
  WCHAR wide[kPathUnits];
  if (!ToWide(path, wide)) return kResultPathConversion;
  return CreateAndWrite(wide, CREATE_ALWAYS, bytes, n, true);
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
      !SetFileAttributesW(wide, attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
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
