// RunWebInstall: one attempt (web_attempt.cpp) over the Win32 calls.
#include <windows.h>

#include "common/process_helpers.h"
#include "common/run_state.h"
#include "payload/txn/system_ops_win.h"
#include "ui/progress_window_win.h"
#include "web/download.h"
#include "web/signature_check.h"
#include "web/web_attempt.h"
#include "web/web_install.h"

namespace {

// Creates with CREATE_ALWAYS, so an existing file of that name is emptied. FILE_SHARE_READ lets
// others read the file but not write it while it is open. INVALID_HANDLE_VALUE becomes null, the
// failure value the attempt tests for.
void *CreateDownloadFile(const WChar *path) {
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

void CloseFile(void *file) {
  if (file) CloseHandle(file);
}

// Empties the run's handle after closing it, so a second release, or the run's own clean-up, finds
// null and closes nothing twice.
void ReleaseInteractiveMutex(void **handle) {
  if (!*handle) return;
  CloseHandle(*handle);
  *handle = nullptr;
}

uint32_t TickCount() { return GetTickCount(); }

// OPEN_EXISTING keeps the bytes already written, so a broken body can be continued in the same
// file.
void *OpenDownloadFile(const WChar *path) {
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// The run's kept download, between its calls of RunWebInstall.
WebResumeState g_resume;

// openFile and downloadContinuing are both set, so a body that broke can be continued on Retry.
const WebSystemOps kNativeWebOps = {
    .createFile = CreateDownloadFile,
    .closeFile = CloseFile,
    .download = DownloadToFile,
    .holdTrustedInstaller = HoldTrustedInstaller,
    .releaseInteractiveMutex = ReleaseInteractiveMutex,
    .startProcess = StartProcess,
    .hideProgressWindow = HideProgressWindow,
    .waitForExit = WaitForProcessExit,
    .tickCount = TickCount,
    .openFile = OpenDownloadFile,
    .downloadContinuing = DownloadContinuing,
};

}  // namespace

// Passing g_resume keeps a broken download between calls until EndWebInstall drops it.
int RunWebInstall(RunState *state, const char *installDirectory) {
  WebAttemptInput in;
  in.payloadBody = state->payloadBody;
  in.payloadLength = state->payloadLength;
  in.urlOverride = state->options.urlOverride;
  in.installDirectory = installDirectory;
  in.forwardArgsHead = state->forwardArgsHead;
  in.forwardArgsTail = state->forwardArgsTail;
  in.interactiveMutex = &state->interactiveMutex;
  in.progress = state->progress;
  in.resume = &g_resume;
  return RunWebAttempt(in, NativeSystemOps(), &kNativeWebOps);
}

void EndWebInstall() { DropKeptDownload(&g_resume, NativeSystemOps()); }
