// The shared file operations on Windows: thin calls into kernel32 on UTF-16
// paths converted into buffers of kPathUnits units.
#include <windows.h>
#include <ntsecapi.h>
#include <stdlib.h>
#include <string.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"

static bool ToWide(const char *path, WCHAR out[kPathUnits]) {
  return Utf8ToUtf16(path, out, kPathUnits) >= 0;
}

// ---- Files held by handle ---------------------------------------------------
//
// A file the installer creates is created new and kept open, without delete
// sharing, until it is in place: nobody can swap a link in under its name
// meanwhile, and the move and the delete act on the handle, never on a name
// that could lead somewhere else. The calls are ntdll's (present since NT),
// so that they work on XP as well.

struct IoStatus {
  union {
    LONG status;
    void *pointer;
  };
  ULONG_PTR information;
};
typedef LONG(NTAPI *SetInformationFunction)(HANDLE, IoStatus *, void *, ULONG, int);
const int kFileRenameInformation = 10;
const int kFileDispositionInformation = 13;

static SetInformationFunction SetInformation() {
  static SetInformationFunction set = reinterpret_cast<SetInformationFunction>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
  return set;
}

static bool DeleteByHandle(HANDLE file) {
  SetInformationFunction set = SetInformation();
  BOOLEAN remove = TRUE;
  IoStatus io;
  return set && set(file, &io, &remove, sizeof remove, kFileDispositionInformation) >= 0;
}

struct RenameInformation {
  BOOLEAN replaceIfExists;
  HANDLE rootDirectory;
  ULONG fileNameLength;
  WCHAR fileName[1];
};

// Renames the open file to the path (replacing what stands there, a link
// itself rather than what it leads to), flushed to the disk.
static bool RenameByHandle(HANDLE file, const WCHAR *to) {
  SetInformationFunction set = SetInformation();
  WCHAR full[kPathUnits + 8];
  DWORD n = GetFullPathNameW(to, kPathUnits, full, nullptr);
  if (!set || n == 0 || n >= kPathUnits) return false;
  // The system's own name of the path: "\??\C:\..." or "\??\UNC\server\...".
  WCHAR native[kPathUnits + 16];
  const WCHAR *rest = full;
  const WCHAR *prefix = L"\\??\\";
  if (full[0] == L'\\' && full[1] == L'\\' && full[2] == L'?' && full[3] == L'\\') {
    rest = full + 4;
  } else if (full[0] == L'\\' && full[1] == L'\\') {
    rest = full + 2;
    prefix = L"\\??\\UNC\\";
  }
  lstrcpyW(native, prefix);
  lstrcatW(native, rest);
  size_t bytes = static_cast<size_t>(lstrlenW(native)) * sizeof(WCHAR);
  size_t size = sizeof(RenameInformation) + bytes;
  RenameInformation *info = static_cast<RenameInformation *>(calloc(1, size));
  if (!info) return false;
  info->replaceIfExists = TRUE;
  info->rootDirectory = nullptr;
  info->fileNameLength = static_cast<ULONG>(bytes);
  memcpy(info->fileName, native, bytes);
  IoStatus io;
  bool renamed = set(file, &io, info, static_cast<ULONG>(size), kFileRenameInformation) >= 0;
  free(info);
  return renamed && FlushFileBuffers(file);
}

// Creates a new file and writes all n bytes, flushed. Returns:
// kResultSuccess, kNameTaken, kResultWriteFailed, kResultCreateFailed or
// kResultFileInUse. Whatever stands at the path (a link included) makes it fail rather
// than be opened. On success *held is the open file (delete access, shared
// for reading only); after a failed write the file is deleted by its handle.
static int CreateAndWrite(const WCHAR *wide, const void *bytes, uint32_t n, HANDLE *held) {
  HANDLE file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return kNameTaken;
    // A directory or a file held by another process answers with these.
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
        GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES)
      return kNameTaken;
    return error == ERROR_SHARING_VIOLATION ? kResultFileInUse : kResultCreateFailed;
  }
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes, n, &written, nullptr);
  // Without the flush a power cut can leave the file at its full length with
  // zeros for content, even after the rename that publishes it is on disk.
  if (ok) ok = FlushFileBuffers(file);
  if (!ok || written != n) {
    DeleteByHandle(file);
    CloseHandle(file);
    return kResultWriteFailed;
  }
  *held = file;
  return 0;
}

int CreateNewFileFlushed(const char *path, const void *bytes, uint32_t n) {
  WCHAR wide[kPathUnits];
  if (!ToWide(path, wide)) return kResultPathConversion;
  HANDLE file;
  int result = CreateAndWrite(wide, bytes, n, &file);
  if (result == 0) CloseHandle(file);
  return result;
}

uint32_t RandomNumber() {
  uint32_t value = 0;
  if (RtlGenRandom(&value, sizeof value)) return value;
  static uint32_t calls;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return (GetTickCount() * 2654435761u) ^ static_cast<uint32_t>(counter.QuadPart) ^ (GetCurrentProcessId() << 16) ^
         ++calls;
}

// "~TMP_<n>_w~" beside path (in its directory), as UTF-16, n the process id
// mixed with random bits; false when it does not fit. No install file has
// such a name, and in an install folder the next extraction sweeps what a
// killed run left there.
static bool NameBeside(const char *path, WCHAR out[kPathUnits]) {
  char name[32] = "~TMP_";
  char *p = name + 5;
  char digits[10];
  int count = 0;
  uint32_t id = (GetCurrentProcessId() ^ RandomNumber()) & 0x7FFFFFFFu;
  for (; count == 0 || id; id /= 10) digits[count++] = char('0' + id % 10);
  while (count) *p++ = digits[--count];
  *p++ = '_';
  *p++ = 'w';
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

const uint32_t kNameBesideAttempts = 16;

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
  // Written under a name of its own, made new and held until it is in
  // place, so that nothing that stands at either name (a file, or a link a
  // user planted) is opened for writing; the rename then replaces the entry
  // at the path itself, a link included, and never writes into what a link
  // leads to.
  WCHAR temp[kPathUnits];
  HANDLE file = INVALID_HANDLE_VALUE;
  int result = kResultCreateFailed;
  for (uint32_t attempt = 0; attempt < kNameBesideAttempts; attempt++) {
    if (!NameBeside(path, temp)) return kResultPathConversion;
    result = CreateAndWrite(temp, bytes, n, &file);
    if (result != kNameTaken) break;
  }
  if (result == kNameTaken) return kResultCreateFailed;
  if (result != 0) return result;
  bool placed = RenameByHandle(file, wide);
  if (!placed) DeleteByHandle(file);
  CloseHandle(file);
  if (placed) return 0;
  return InUse(wide) ? kResultFileInUse : kResultCreateFailed;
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
