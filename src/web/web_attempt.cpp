#include "web/web_attempt.h"

#include <stdlib.h>
#include <string.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "common/result_codes.h"
#include "payload/decode.h"
#include "payload/grow_buffer.h"
#include "report/result_message.h"
#include "ui/progress_window_state.h"
#include "web/address_list.h"

namespace {

const char kWebInstallArgument[] = " /webinstall";

struct PickedFile {
  char name[16];  // "QnWebInst%d.exe"
  char *path;     // in the install directory; freed by the caller
};

// Takes the first of the ten names that is free, or can be made free by
// deleting it now. A file that is only scheduled for deletion (still held by
// a process) stays taken. 0, 11 or 13.
int PickFile(const char *directory, const SystemOps *files, PickedFile *out) {
  for (int n = 0; n < kWebInstallerNames; n++) {
    memcpy(out->name, "QnWebInst0.exe", sizeof "QnWebInst0.exe");
    out->name[9] = static_cast<char>('0' + n);
    char *path = JoinPath(directory, out->name);
    if (!path) return kResultOutOfMemory;
    if (!files->pathExists(path)) {
      out->path = path;
      return 0;
    }
    files->deleteOrScheduleDelete(path);
    if (!files->pathExists(path)) {
      out->path = path;
      return 0;
    }
    free(path);
  }
  return kResultCreateFailed;
}

// Waits the retry countdown in seconds, shown by the progress window; false
// when the user cancelled during the wait.
bool WaitBeforeRetry(uint32_t seconds, const SystemOps *files) {
  DownloadProgress.downloading = false;
  DownloadProgress.retryCountdown = seconds;
  for (uint32_t left = seconds; left != 0;) {
    if (AbortRequested) return false;
    files->sleepMs(1000);
    left--;
    DownloadProgress.retryCountdown = left;
  }
  return true;
}

// Up to three downloads into the file; only an unreachable address (52) and
// an answer other than 200 (51) are tried again. Steps out early with 13 or
// 19 through *early.
int DownloadWithRetries(const char *address, const PickedFile &file, const WChar *wide, const SystemOps *files,
                        const WebSystemOps *web, bool *early) {
  *early = true;
  for (int64_t retries = 0;;) {
    void *handle = web->createFile(wide);
    if (!handle) return kResultCreateFailed;
    int result = web->download(address, handle);
    web->closeFile(handle);
    if (result != kResultHttpStatus && result != kResultAddressNotOpened) {
      *early = false;
      return result;
    }
    qn::ResultReport.downloadRetries = ++retries;
    if (retries >= kDownloadAttempts) {
      *early = false;
      return result;
    }
    if (!WaitBeforeRetry(kRetryWaitShift << retries, files)) {
      files->deleteOrScheduleDelete(file.path);
      return kResultCancelled;
    }
  }
}

// Starts the checked installer with the forwarded arguments, waits for it and
// records its run. 0, 11, 53 or 55.
int RunDownloaded(const WebAttemptInput &in, const PickedFile &file, void *hold, const WebSystemOps *web) {
  web->releaseInteractiveMutex();
  uint32_t start = web->tickCount();
  char *commandLine = ConcatStrings(4, file.name, in.forwardArgsHead, kWebInstallArgument, in.forwardArgsTail);
  void *process = nullptr;
  int result = 0;
  if (!commandLine) {
    result = kResultOutOfMemory;
  } else if (!web->startProcess(file.path, commandLine, &process)) {
    result = kResultInstallerNotStarted;
  }
  free(commandLine);
  web->closeFile(hold);
  if (result != 0) return result;
  web->hideProgressWindow();
  uint32_t exitCode = web->waitForExit(process);
  qn::ResultReport.installerRunMs = static_cast<uint32_t>(web->tickCount() - start);
  qn::ResultReport.installerExitCode = exitCode;
  return exitCode == 0 ? 0 : kResultDownloadedInstallerFailed;
}

int InstallFrom(const WebAttemptInput &in, const char *address, const SystemOps *files, const WebSystemOps *web) {
  files->createParentDirectories("", in.installDirectory);
  files->createDirectory(in.installDirectory);
  qn::ResultReport.downloadRetries = 0;
  PickedFile file;
  int result = PickFile(in.installDirectory, files, &file);
  if (result != 0) return result;
  WChar wide[kPathUnits];
  bool early = true;
  if (Utf8ToUtf16(file.path, wide, kPathUnits) < 0) {
    result = kResultPathConversion;
  } else {
    result = DownloadWithRetries(address, file, wide, files, web, &early);
  }
  if (!early) {
    DownloadPhaseOver = true;
    // The downloaded file runs only with a valid signature; the handle kept
    // from the check on stops anyone from swapping it before it starts.
    void *hold = nullptr;
    if (result == 0 && !web->holdTrustedInstaller(wide, &hold)) result = kResultInstallerNotStarted;
    if (result == 0) result = RunDownloaded(in, file, hold, web);
    files->deleteOrScheduleDelete(file.path);
  }
  free(file.path);
  return result;
}

}  // namespace

int RunWebAttempt(const WebAttemptInput &in, const SystemOps *files, const WebSystemOps *web) {
  GrowBuffer decoded;
  GrowInit(&decoded);
  int result = DecodePayloadBody(in.payloadBody, in.payloadLength, &decoded);
  if (result == 0) {
    const char *address = in.urlOverride;
    if (!address) result = ParseAddressList(decoded.data, decoded.size, &address);
    if (result == 0) result = InstallFrom(in, address, files, web);
  }
  GrowRelease(&decoded);
  return result;
}
