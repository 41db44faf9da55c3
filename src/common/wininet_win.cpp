/*
 * Loads WinINet from the system directory and fills a table of its five calls; the caller uses the
 * table only when every entry was found.
 */
#include "common/wininet_win.h"

#include "common/system_library_win.h"

const char kInternetUserAgent[] = "QuarnelBetaInstaller/1.0";

bool LoadWinInet(WinInet *w) {
  HMODULE dll = LoadSystemLibrary(L"wininet.dll");
  if (!dll) return false;
  w->open = reinterpret_cast<InternetOpenAFn>(GetProcAddress(dll, "InternetOpenA"));
  w->openUrl = reinterpret_cast<InternetOpenUrlAFn>(GetProcAddress(dll, "InternetOpenUrlA"));
  w->queryInfo = reinterpret_cast<HttpQueryInfoWFn>(GetProcAddress(dll, "HttpQueryInfoW"));
  w->readFile = reinterpret_cast<InternetReadFileFn>(GetProcAddress(dll, "InternetReadFile"));
  w->close = reinterpret_cast<InternetCloseHandleFn>(GetProcAddress(dll, "InternetCloseHandle"));
  return w->open && w->openUrl && w->queryInfo && w->readFile && w->close;
}
