// The shared file operations on Windows: thin calls into kernel32 on UTF-16
// paths converted into buffers of kPathUnits units.
#include <windows.h>
#include <ntsecapi.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "common/file_handles_win.h"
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

// Renames the open file to the path, replacing what stands there (a link
// itself rather than what it leads to).
static bool RenameHandle(HANDLE file, const WCHAR *to) {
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
  return renamed;
}

// The same, flushed to the disk (the handle may write).
static bool RenameByHandle(HANDLE file, const WCHAR *to) { return RenameHandle(file, to) && FlushFileBuffers(file); }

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

bool PathExistsUtf8(const char *path) {
  WCHAR wide[kPathUnits];
  return ToWide(path, wide) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

// ---- Acting on what stands at a path ----------------------------------------
//
// Every move and delete in the install folder opens what stands at the name
// without following a link, checks by that handle that it is the plain file
// (or directory) itself, and then renames or deletes through the same
// handle: a link swapped in after a look at the folder is never what is
// acted on.

typedef DWORD(WINAPI *FinalPathFunction)(HANDLE, LPWSTR, DWORD, DWORD);

// The name the system gives an open handle, with links resolved; false where
// the system cannot tell it (before Vista, which has no file links).
static bool FinalName(HANDLE handle, WCHAR *out, DWORD cap, bool *known) {
  static FinalPathFunction finalPath = reinterpret_cast<FinalPathFunction>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
  *known = finalPath != nullptr;
  if (!finalPath) return true;
  DWORD n = finalPath(handle, out, cap, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  return n > 0 && n < cap;
}

bool OpensAsItself(HANDLE handle, const WCHAR *path) {
  WCHAR own[kPathUnits + 8], parent[kPathUnits + 8], parentPath[kPathUnits];
  bool known;
  if (!FinalName(handle, own, kPathUnits + 8, &known)) return false;
  if (!known) return true;
  const WCHAR *last = path;
  for (const WCHAR *p = path; *p; p++)
    if (*p == L'\\' || *p == L'/') last = p + 1;
  size_t parentLength = static_cast<size_t>(last - path);
  if (parentLength == 0 || !*last) return false;
  memcpy(parentPath, path, parentLength * sizeof(WCHAR));
  parentPath[parentLength] = 0;
  HANDLE up = CreateFileW(parentPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (up == INVALID_HANDLE_VALUE) return false;
  bool named = FinalName(up, parent, kPathUnits + 8, &known);
  CloseHandle(up);
  if (!named) return false;
  size_t n = wcslen(parent);
  if (n > 0 && parent[n - 1] == L'\\') n--;
  if (n + 1 + wcslen(last) >= kPathUnits + 8) return false;
  parent[n] = L'\\';
  wcscpy(parent + n + 1, last);
  return lstrcmpiW(parent, own) == 0;
}

HANDLE OpenPlain(const WCHAR *path, DWORD access, DWORD share, DWORD flags, uint32_t *kind) {
  HANDLE handle = CreateFileW(path, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr, OPEN_EXISTING,
                              flags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kPlainMissing : kPlainOther;
    return handle;
  }
  BY_HANDLE_FILE_INFORMATION info;
  *kind = kPlainOther;
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && OpensAsItself(handle, path))
    *kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPlainDirectory : kPlainFile;
  return handle;
}

const int kFileBasicInformation = 4;
struct BasicInformation {
  LARGE_INTEGER times[4];  // zero: left as they are
  ULONG attributes;
};

// A read-only file refuses its deletion: an installed file the user or a
// copy from a CD made read-only would stay behind as a "~TMP" file for good
// once moved aside. Every file deleted here is one the installer wrote or
// moved aside itself: the attribute is cleared through the handle.
static bool ClearReadOnly(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  SetInformationFunction set = SetInformation();
  if (!set || !GetFileInformationByHandle(file, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
    return false;
  BasicInformation basic = {};
  basic.attributes = info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
  if (basic.attributes == 0) basic.attributes = FILE_ATTRIBUTE_NORMAL;
  IoStatus io;
  return set(file, &io, &basic, sizeof basic, kFileBasicInformation) >= 0;
}

enum DeleteOutcome { kDeleted, kDeleteMissing, kDeleteRefused, kDeleteFailed };

// Deletes the plain file at the path by its handle. kDeleteRefused: a link
// or a directory stands there and stays; kDeleteFailed: held, or in use.
static DeleteOutcome DeleteByName(const WCHAR *wide) {
  uint32_t kind;
  HANDLE file = OpenPlain(wide, DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          0, &kind);
  if (file == INVALID_HANDLE_VALUE) return kind == kPlainMissing ? kDeleteMissing : kDeleteFailed;
  DeleteOutcome outcome = kDeleteRefused;
  if (kind == kPlainFile)
    outcome = DeleteByHandle(file) || (ClearReadOnly(file) && DeleteByHandle(file)) ? kDeleted : kDeleteFailed;
  CloseHandle(file);
  return outcome;
}

bool DeleteFileUtf8(const char *path) {
  WCHAR wide[kPathUnits];
  return ToWide(path, wide) && DeleteByName(wide) == kDeleted;
}

bool RemoveEmptyDirectoryByHandle(const WCHAR *path) {
  uint32_t kind;
  HANDLE directory = OpenPlain(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, &kind);
  if (directory == INVALID_HANDLE_VALUE) return false;
  // One that is not empty refuses the deletion by itself.
  bool removed = kind == kPlainDirectory && DeleteByHandle(directory);
  CloseHandle(directory);
  return removed;
}

static bool MoveByHandle(const char *from, const char *to, DWORD flags) {
  WCHAR wideFrom[kPathUnits], wideTo[kPathUnits];
  if (!ToWide(from, wideFrom) || !ToWide(to, wideTo)) return false;
  uint32_t kind;
  HANDLE file = OpenPlain(wideFrom, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, flags, &kind);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A plain directory moves too: recovery sets a directory found at the
  // journal's name aside.
  bool moved = (kind == kPlainFile || kind == kPlainDirectory) && RenameHandle(file, wideTo);
  CloseHandle(file);
  return moved;
}

bool MoveFileReplacing(const char *from, const char *to) { return MoveByHandle(from, to, 0); }
// Opened write-through, as MOVEFILE_WRITE_THROUGH opens the file it moves:
// the rename is on the disk when it returns.
bool MoveFileThrough(const char *from, const char *to) { return MoveByHandle(from, to, FILE_FLAG_WRITE_THROUGH); }

bool DeleteOrScheduleDelete(const char *path) {
  WCHAR wide[kPathUnits];
  if (!ToWide(path, wide)) return false;
  // A file that is not there is as good as deleted; registering it would only
  // leave a stale name for the restart to act on. Only a plain file that is
  // held is left to the restart; a link stays as it is.
  DeleteOutcome outcome = DeleteByName(wide);
  if (outcome == kDeleted || outcome == kDeleteMissing) return true;
  return outcome == kDeleteFailed && MoveFileExW(wide, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

static void CreateOne(const char *dir, void *) { CreateDirectoryUtf8(dir); }
static void RemoveOne(const char *dir, void *) { RemoveDirectoryUtf8(dir); }

void CreateParentDirectories(const char *base, const char *name) {
  ForEachParentDirectory(base, name, false, CreateOne, nullptr);
}

void RemoveEmptyParentDirectories(const char *base, const char *name) {
  ForEachParentDirectory(base, name, true, RemoveOne, nullptr);
}
