// The Win32 side of SystemOps: the shared file operations plus directory
// listing, mapping of installed files, pauses and the process id.
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "payload/txn/system_ops_win.h"

static bool IsDotOrDotDot(const WCHAR *name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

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
    if (IsDotOrDotDot(found.cFileName)) continue;
    char *name = WideToUtf8Dup(found.cFileName);
    if (!name) continue;  // a name no UTF-8 path can reach
    uint32_t kind = 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) kind |= kListedDirectory;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) kind |= kListedReparsePoint;
    result = visit(ctx, name, kind);
    free(name);
  } while (result == 0 && FindNextFileW(find, &found));
  FindClose(find);
  return result;
}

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

static HANDLE OpenNotFollowing(const WCHAR *path) {
  return CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether the open path is itself and not what a link leads to: its final
// name is its parent's final name and its own last component. Wine lists a
// symbolic link to a file as a plain file and opens its target even when
// asked not to follow; only the final name shows it. Links above the path
// (the parent's own) are the caller's to check.
static bool OpensAsItself(HANDLE handle, const WCHAR *path) {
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

static uint32_t PathKind(const char *path, uint64_t *size) {
  WCHAR wide[kPathUnits];
  if (Utf8ToUtf16(path, wide, kPathUnits) < 0) return kPathOther;
  DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kPathMissing : kPathOther;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kPathOther;
  HANDLE handle = OpenNotFollowing(wide);
  if (handle == INVALID_HANDLE_VALUE) return kPathOther;
  BY_HANDLE_FILE_INFORMATION info;
  uint32_t kind = kPathOther;
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && OpensAsItself(handle, wide)) {
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kPathDirectory : kPathFile;
    *size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  CloseHandle(handle);
  return kind;
}

bool MapWholeFile(const char *path, MappedFile *out);  // mapped_file_win.cpp
void UnmapWholeFile(MappedFile *file);

static void SleepMs(uint32_t ms) { Sleep(ms); }
static uint32_t ProcessId() { return GetCurrentProcessId(); }

static const SystemOps kNativeOps = {
    .pathExists = PathExistsUtf8,
    .pathKind = PathKind,
    .writeWholeFile = WriteWholeFile,
    .writeFileDurably = WriteWholeFileFlushed,
    .moveFileDurably = MoveFileThrough,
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
