/*
 * Reads a file's ProductVersion from its version resource through version.dll functions resolved
 * at run time. ReadProductVersion asks for the resource size and fills a heap block of that size.
 * ProductVersionOfBlock then reads the translation table, builds the StringFileInfo path from its
 * first language and code page, and copies the value out before the block is freed.
 */
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "common/system_library_win.h"
#include "common/text.h"
#include "install/product_version.h"

typedef DWORD(WINAPI *GetSizeFn)(LPCWSTR, LPDWORD);
typedef BOOL(WINAPI *GetInfoFn)(LPCWSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI *QueryFn)(LPCVOID, LPCSTR, LPVOID *, PUINT);

struct VersionApi {
  GetSizeFn getSize;
  GetInfoFn getInfo;
  QueryFn query;
};

// version.dll is not imported: it is loaded from the system directory on
// first use and stays loaded.
static bool LoadVersionApi(VersionApi *api) {
  // Only the module handle is cached; the three function addresses are looked up again on every
  // call.
  static HMODULE module = nullptr;
  if (!module) module = LoadSystemLibrary(L"version.dll");
  if (!module) return false;
  api->getSize = reinterpret_cast<GetSizeFn>(GetProcAddress(module, "GetFileVersionInfoSizeW"));
  api->getInfo = reinterpret_cast<GetInfoFn>(GetProcAddress(module, "GetFileVersionInfoW"));
  api->query = reinterpret_cast<QueryFn>(GetProcAddress(module, "VerQueryValueA"));
  return api->getSize && api->getInfo && api->query;
}

// The ProductVersion in the block's first translation, copied to the heap.
static char *ProductVersionOfBlock(const VersionApi &api, const void *block) {
  WORD *translation = nullptr;
  UINT size = 0;
  // size < 4 rejects a table without one full pair of WORDs (language, code page); a pair 0x0409,
  // 0x04b0, for example, gives "\StringFileInfo\040904b0\ProductVersion".
  if (!api.query(block, "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &size) ||
      !translation || size < 4)
    return nullptr;
  char query[64];
  wsprintfA(query, "\\StringFileInfo\\%04x%04x\\ProductVersion", translation[0], translation[1]);
  char *text = nullptr;
  UINT length = 0;
  if (!api.query(block, query, reinterpret_cast<void **>(&text), &length) || !text) return nullptr;
  // Copied because text points into block, which ReadProductVersion frees right after.
  return DupStringN(text, length);
}

char *ReadProductVersion(const char *path) {
  VersionApi api;
  if (!LoadVersionApi(&api)) return nullptr;
  WideText widePath(path);
  DWORD ignored = 0;
  DWORD size = api.getSize(widePath, &ignored);
  if (size == 0) return nullptr;
  void *block = malloc(size);
  if (!block) return nullptr;
  char *version = nullptr;
  if (api.getInfo(widePath, 0, size, block)) version = ProductVersionOfBlock(api, block);
  free(block);
  return version;
}
