#include "web/web_attempt.h"

#include <stdlib.h>
#include <string.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "common/result_codes.h"
#include "payload/format/decode.h"
#include "payload/format/grow_buffer.h"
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
// a process) stays taken.
// Returns: kResultSuccess, kResultOutOfMemory, or kResultCreateFailed when
// no name is free.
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
bool WaitBeforeRetry(RunProgress *progress, uint32_t seconds, const SystemOps *files) {
  progress->downloading = false;
  progress->retryCountdown = seconds;
  for (uint32_t left = seconds; left != 0;) {
    if (progress->abortRequested) return false;
    files->sleepMs(1000);
    left--;
    progress->retryCountdown = left;
  }
  return true;
}

// The file for the next download: the earlier one when its body can be
// continued, else a new, empty one.
void *OpenForDownload(const WChar *wide, const WebSystemOps *web, PartialDownload *partial) {
  if (CanResume(*partial) && web->openFile) {
    if (void *file = web->openFile(wide)) return file;
    ForgetPartial(partial);
  }
  ForgetPartial(partial);
  return web->createFile(wide);
}

// A body that broke after it brought the file new bytes, and can be
// continued where it stopped.
bool BrokeAfterProgress(int result, const PartialDownload &partial, uint32_t before) {
  return (result == kResultNoConnection || result == kResultBadBody) && CanResume(partial) &&
         partial.bytesWritten > before;
}

int Download(RunProgress *progress, const char *address, void *file, const WebSystemOps *web,
             PartialDownload *partial) {
  if (web->downloadContinuing) return web->downloadContinuing(progress, address, file, partial);
  return web->download(progress, address, file);
}

// Downloads into the file: up to three requests while the address is
// unreachable (kResultAddressNotOpened) or the answer is not 200
// (kResultHttpStatus), and a body that breaks after new bytes continued up
// to kMaxResumes times a run. Steps out early, *early left true, with
// kResultCreateFailed (the file cannot be opened) or kResultCancelled.
int DownloadWithRetries(RunProgress *progress, const char *address, const WChar *wide, const SystemOps *files,
                        const WebSystemOps *web, WebResumeState *state, bool *early) {
  *early = true;
  for (int64_t failures = 0, resumes = 0;;) {
    void *handle = OpenForDownload(wide, web, &state->partial);
    if (!handle) return kResultCreateFailed;
    uint32_t before = state->partial.bytesWritten;
    int result = Download(progress, address, handle, web, &state->partial);
    web->closeFile(handle);
    uint32_t wait;
    if (result == kResultHttpStatus || result == kResultAddressNotOpened) {
      failures++;
      progress->report.downloadRetries = failures + resumes;
      if (failures >= kDownloadAttempts) {
        *early = false;
        return result;
      }
      wait = kRetryWaitShift << failures;
    } else if (BrokeAfterProgress(result, state->partial, before) && state->resumes < kMaxResumes) {
      state->resumes++;
      resumes++;
      progress->report.downloadRetries = failures + resumes;
      wait = kRetryWaitShift << 1;
    } else {
      *early = false;
      return result;
    }
    if (!WaitBeforeRetry(progress, wait, files)) {
      files->deleteOrScheduleDelete(state->path);
      ForgetPartial(&state->partial);
      return kResultCancelled;
    }
  }
}

// Starts the checked installer with the forwarded arguments, waits for it and
// records its run.
// Returns: kResultSuccess, kResultOutOfMemory, kResultInstallerNotStarted,
// or kResultDownloadedInstallerFailed when it ended with another code than 0.
int RunDownloaded(const WebAttemptInput &in, const WebResumeState &file, void *hold, const WebSystemOps *web) {
  web->releaseInteractiveMutex(in.interactiveMutex);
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
  in.progress->report.installerRunMs = static_cast<uint32_t>(web->tickCount() - start);
  in.progress->report.installerExitCode = exitCode;
  return exitCode == 0 ? 0 : kResultDownloadedInstallerFailed;
}

// The file of this call: the one kept by an earlier call of the run, else
// a newly picked one.
int TakeFile(const WebAttemptInput &in, const SystemOps *files, WebResumeState *state) {
  if (state->path && CanResume(state->partial)) return 0;
  DropKeptDownload(state, files);
  PickedFile picked;
  int result = PickFile(in.installDirectory, files, &picked);
  if (result != 0) return result;
  memcpy(state->name, picked.name, sizeof state->name);
  state->path = picked.path;
  return 0;
}

int InstallFrom(const WebAttemptInput &in, const char *address, const SystemOps *files, const WebSystemOps *web,
                WebResumeState *state) {
  files->createParentDirectories("", in.installDirectory);
  files->createDirectory(in.installDirectory);
  in.progress->report.downloadRetries = 0;
  int result = TakeFile(in, files, state);
  if (result != 0) return result;
  WChar wide[kPathUnits];
  bool early = true;
  if (Utf8ToUtf16(state->path, wide, kPathUnits) < 0) {
    result = kResultPathConversion;
  } else {
    result = DownloadWithRetries(in.progress, address, wide, files, web, state, &early);
  }
  if (!early) {
    in.progress->downloadPhaseOver = true;
    // The downloaded file runs only complete (the transfer checked its
    // length) and with a valid signature; the handle kept from the check on
    // stops anyone from swapping it before it starts.
    void *hold = nullptr;
    if (result == 0 && !web->holdTrustedInstaller(wide, &hold)) result = kResultInstallerNotStarted;
    if (result == 0) result = RunDownloaded(in, *state, hold, web);
    // A download that can still be continued waits for the user's Retry;
    // the run deletes it when it gives up.
    bool keep = result != 0 && result != kResultCancelled && in.resume && CanResume(state->partial);
    if (!keep) {
      files->deleteOrScheduleDelete(state->path);
      ForgetPartial(&state->partial);
    }
  }
  if (!in.resume || !CanResume(state->partial)) {
    free(state->path);
    state->path = nullptr;
  }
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
    if (result == 0) {
      WebResumeState own = {};
      result = InstallFrom(in, address, files, web, in.resume ? in.resume : &own);
    }
  }
  GrowRelease(&decoded);
  return result;
}

void DropKeptDownload(WebResumeState *state, const SystemOps *files) {
  if (state->path) {
    files->deleteOrScheduleDelete(state->path);
    free(state->path);
    state->path = nullptr;
  }
  ForgetPartial(&state->partial);
}
