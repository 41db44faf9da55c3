// web_tool.exe: the download and the web-install attempt as the installer
// runs them, for tests under Wine.
//
//   web_tool download URL FILE [--window]
//       DownloadToFile into FILE (created anew); with --window the progress
//       window runs meanwhile, so a test can cancel. Prints one line
//       "result R downloadMs M downloadError E contentLength C done D total T"
//       (contentLength is -1 when the call left it alone) and ends with R.
//   web_tool install INSTALLER [ARG...]
//       One RunWebInstall as the web-installer run makes it: the payload of
//       INSTALLER, the installer options ARG... through the option pass, the
//       interactive-run mutex held and the progress window shown. Prints
//       "result R retries N downloadMs M downloadError E contentLength C
//       runMs T exitCode X phaseOver P mutexHeld H cancelMs K" and ends with
//       R; K is the time from the confirmed cancel to the return (-1: none).
//       A download kept for a Retry is deleted before the line is printed,
//       as the run does when it gives up.
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

#include "common/process_helpers.h"
#include "common/run_state.h"
#include "common/text.h"
#include "control/options.h"
#include "install/install_dir.h"
#include "payload/format/image_view.h"
#include "report/result_message.h"
#include "ui/messages.h"
#include "ui/progress_window_win.h"
#include "web/download.h"
#include "web/web_install.h"

namespace {

// The record the run shares with the progress window.
RunProgress g_progress;

const int kExitUsage = 0x7FFF0001;
const int kExitFailed = 0x7FFF0002;

// When the user confirmed cancelling, as a watcher thread saw it.
volatile DWORD g_cancelTick;
volatile bool g_cancelSeen;

DWORD WINAPI WatchForCancel(void *) {
  while (!g_progress.abortRequested) Sleep(2);
  g_cancelTick = GetTickCount();
  g_cancelSeen = true;
  return 0;
}

long long MsSinceCancel() {
  return g_cancelSeen ? static_cast<long long>(GetTickCount() - g_cancelTick) : -1;
}

void StartWindow() {
  StartProgressWindow(&g_progress);
  ReadyProgressWindow();
}

long long Field(int64_t v) { return static_cast<long long>(v); }

int Download(const char *url, const wchar_t *path, bool window) {
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot create the file: %lu\n", GetLastError());
    return kExitFailed;
  }
  if (window) StartWindow();
  g_progress.report.contentLength = -1;
  int result = DownloadToFile(&g_progress, url, file);
  CloseHandle(file);
  printf("result %d downloadMs %lld downloadError %lld contentLength %lld done %lu total %lu\n", result,
         Field(g_progress.report.downloadMs), Field(g_progress.report.downloadError),
         Field(g_progress.report.contentLength), static_cast<unsigned long>(g_progress.bytesDone),
         static_cast<unsigned long>(g_progress.bytesTotal));
  return result;
}

int Install(char **args, int count) {
  char *installer = args[0];
  RunState state = {};
  state.progress = &g_progress;
  OptionPass pass;
  RunOptionPass(args + 1, count - 1, &state.options, &pass);
  state.forwardArgsHead = pass.forwardArgsHead;
  state.forwardArgsTail = pass.forwardArgsTail;
  uint8_t header[4] = {0, 0, 0, 0};
  ImageView *view = nullptr;
  state.payloadBody = LocatePayload(installer, header, &state.payloadLength, &view);
  if (!state.payloadBody) {
    fprintf(stderr, "no payload in %s\n", installer);
    return kExitFailed;
  }
  if (!TryCreateNamedMutex(L"QuarnelBeta Update Started Interactive Mutex", &state.interactiveMutex)) {
    fprintf(stderr, "another interactive run holds the mutex\n");
    return kExitFailed;
  }
  StartWindow();
  CloseHandle(CreateThread(nullptr, 0, WatchForCancel, nullptr, 0, nullptr));
  int result = RunWebInstall(&state, GetInstallDirectory(&state));
  EndWebInstall();
  long long cancelMs = MsSinceCancel();
  printf("result %d retries %lld downloadMs %lld downloadError %lld contentLength %lld runMs %lld exitCode %lld "
         "phaseOver %d mutexHeld %d cancelMs %lld\n",
         result, Field(g_progress.report.downloadRetries), Field(g_progress.report.downloadMs),
         Field(g_progress.report.downloadError), Field(g_progress.report.contentLength),
         Field(g_progress.report.installerRunMs), Field(g_progress.report.installerExitCode),
         g_progress.downloadPhaseOver ? 1 : 0, state.interactiveMutex ? 1 : 0, cancelMs);
  return result;
}

// The arguments as UTF-8, as the installer's entry makes them.
char **Utf8Arguments(int *count) {
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), count);
  if (!wide) return nullptr;
  char **args = static_cast<char **>(calloc(static_cast<size_t>(*count) + 1, sizeof(char *)));
  for (int i = 0; args && i < *count; i++) {
    char buffer[4096];
    if (Utf16ToUtf8(wide[i], buffer, sizeof buffer) < 0) buffer[0] = 0;
    args[i] = DupString(buffer);
  }
  return args;
}

}  // namespace

int main() {
  int count = 0;
  char **args = Utf8Arguments(&count);
  if (!args || count < 2) return kExitUsage;
  InitProgressLock(&g_progress);
  g_progress.report = qn::WebInstallerResult1Message();
  SelectLanguage("QuarnelBetaSetup.exe");
  if (lstrcmpA(args[1], "download") == 0 && (count == 4 || count == 5)) {
    WChar path[MAX_PATH];
    if (Utf8ToUtf16(args[3], path, MAX_PATH) < 0) return kExitUsage;
    return Download(args[2], path, count == 5 && lstrcmpA(args[4], "--window") == 0);
  }
  if (lstrcmpA(args[1], "install") == 0 && count >= 3) return Install(args + 2, count - 2);
  return kExitUsage;
}
