// WinINet, loaded at run time from the system directory, for the download
// of the full installer and the upload of the result report.
#pragma once
#include <windows.h>
#include <wininet.h>

// The user agent of every request.
extern const char kInternetUserAgent[];  // "QuarnelBetaInstaller/1.0"

typedef HINTERNET(WINAPI *InternetOpenAFn)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD);
typedef HINTERNET(WINAPI *InternetOpenUrlAFn)(HINTERNET, LPCSTR, LPCSTR, DWORD, DWORD, DWORD_PTR);
typedef BOOL(WINAPI *HttpQueryInfoWFn)(HINTERNET, DWORD, LPVOID, LPDWORD, LPDWORD);
typedef BOOL(WINAPI *InternetReadFileFn)(HINTERNET, LPVOID, DWORD, LPDWORD);
typedef BOOL(WINAPI *InternetCloseHandleFn)(HINTERNET);

struct WinInet {
  InternetOpenAFn open;
  InternetOpenUrlAFn openUrl;
  HttpQueryInfoWFn queryInfo;
  InternetReadFileFn readFile;
  InternetCloseHandleFn close;
};

// Loads wininet.dll and fills every call; false when the DLL or one of them
// is missing.
bool LoadWinInet(WinInet *w);
