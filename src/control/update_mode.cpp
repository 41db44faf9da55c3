// The update run's steps over the UpdateSystem table.
#include <stdlib.h>

#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "control/options.h"
#include "control/update_mode.h"
#include "control/update_mode_run.h"
#include "payload/extract/extract.h"
#include "payload/extract/install_folder.h"
#include "report/number_text.h"

const char kUpdateMutexName[] = "QuarnelBeta Update Mutex";
const char kUpdateStartedMutexName[] = "QuarnelBeta Update Started Mutex";
const char kUpdateFailedMutexName[] = "QuarnelBeta Update Failed Mutex";
const char kWriteTestFileName[] = "~~QuarnelBeta_WRITE_TEST~~";
const char kRedirectMarkerSuffix[] = ".redir";

uint32_t ParseUpdateFlags(const char *text) {
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; p++) value = value * 10u + static_cast<uint32_t>(*p - '0');
  // Subtracting in unsigned arithmetic wraps, so "-8" gives 0xFFFFFFF8 and ElevatedCopyParameters,
  // printing it as a signed number, writes "-8" back.
  return negative ? 0u - value : value;
}

// Retries 1 to 9 wait 100 ms and 10 to 20 wait 1000 ms: 900 + 11000 ms in all.
uint32_t ProbeRetryDelayMs(int retry) { return retry < 10 ? 100 : 1000; }

uint32_t PathConversionError(const char *path) {
  const uint32_t kNoUnicodeTranslation = 1113;
  const uint32_t kInsufficientBuffer = 122;
  return Utf16UnitsNeeded(path) < 0 ? kNoUnicodeTranslation : kInsufficientBuffer;
}

uint32_t OpenExclusiveProbe(const UpdateSystem *system, const char *path) {
  uint32_t error = system->openExclusive(path);
  // Only a sharing violation is retried; success or any other error returns at the first open.
  for (int retry = 1; error == kSharingViolation && retry <= kProbeRetries; retry++) {
    system->files->sleepMs(ProbeRetryDelayMs(retry));
    error = system->openExclusive(path);
  }
  return error;
}

bool CanWriteDirectory(const SystemOps *files, const char *directory) {
  char *probe = JoinPath(directory, kWriteTestFileName);
  if (!probe) return false;
  int written = files->writeWholeFile(probe, "", 0);
  // The delete follows whatever the write returned, so a partial probe file is also removed.
  files->deleteFile(probe);
  free(probe);
  return written == 0;
}

int RedirectInstall(UpdateRun *run, const char *target, const char *directory) {
  char *marker = ConcatStrings(2, target, kRedirectMarkerSuffix);
  if (!marker) return kResultOutOfMemory;
  const SystemOps *files = run->system->files;
  // When the marker cannot be written, nothing is extracted and the write's result is returned.
  int result = files->writeWholeFile(marker, "", 0);
  free(marker);
  if (result) return result;
  return ExtractPayload(directory, run->state->payloadBody, run->state->payloadLength, files, nullptr);
}

char *ElevatedCopyParameters(const char *head, const char *target, uint32_t flags, const char *tail) {
  char number[kNumberTextSize];
  // Flags at or above 2^31 print as negative numbers, which ParseUpdateFlags reads back to the
  // same bits.
  FormatInt32Text(number, static_cast<int32_t>(flags));
  return ConcatStrings(6, head, " /UPDATE \"", target, "\" ", number, tail);
}

int MapElevatedExitCode(uint32_t exitCode) {
  // Unsigned subtraction makes any code below kResultUpdateBase wrap to a large value, so it fails
  // the range test like 0xFFFFFFFF; kResultUpdateBase + 5 maps to 5.
  uint32_t result = exitCode - static_cast<uint32_t>(kResultUpdateBase);
  return result <= uint32_t(kResultUpdateLast - kResultUpdateBase) ? static_cast<int>(result)
                                                                   : kResultCopyEndedAbnormally;
}

int RunElevatedUpdate(UpdateRun *run, const char *target, uint32_t flags) {
  char *parameters = ElevatedCopyParameters(run->state->forwardArgsHead, target, flags, run->state->forwardArgsTail);
  // Without its parameters the copy cannot be started.
  if (!parameters) return kResultCopyNotStarted;
  uint32_t exitCode = 0;
  bool started = run->system->runElevatedCopy(parameters, &exitCode);
  free(parameters);
  if (!started) return kResultCopyNotStarted;
  return MapElevatedExitCode(exitCode);
}

// Holds "QuarnelBeta Update Mutex" and, once no other process holds it,
// "QuarnelBeta Update Started Mutex". Done by the first attempt only: a retry
// must not wait for the mutex that this process holds itself.
static void TakeUpdateMutexes(UpdateRun *run) {
  // The caller's retry loop calls RunUpdate again, and this flag keeps the second attempt from
  // waiting on the started mutex that this process already holds.
  if (run->mutexesTaken) return;
  run->mutexesTaken = true;
  const UpdateSystem *system = run->system;
  // Held whether or not another process made it first: the name must stay
  // while this process replaces files, also after that process has ended.
  system->holdMutex(kUpdateMutexName, &run->updateMutex);
  void *started = nullptr;
  // The loop sleeps before the first try as well and has no limit.
  do {
    system->files->sleepMs(kUpdatePollMs);
  } while (!system->services->tryCreateMutex(kUpdateStartedMutexName, &started));
  run->startedMutex = started;
}

// Directory and marker work of the elevated copy; its parent holds the
// mutexes and has closed the client.
static int RunElevatedCopyUpdate(UpdateRun *run, const char *target, const char *directory) {
  // Only a sharing violation stops the copy; access denied or other errors still go on to the
  // marker and the extraction.
  if (OpenExclusiveProbe(run->system, target) == kSharingViolation) return kResultFileInUse;
  return RedirectInstall(run, target, directory);
}

static int UpdateDirectories(UpdateRun *run, const char *target, const char *targetDirectory, uint32_t flags) {
  const UpdateSystem *system = run->system;
  TakeUpdateMutexes(run);
  system->services->closeRunningClient();
  system->services->closeHttpsListener();
  // Returning 0 makes RunUpdateModeWith end as on success, with no retry question and no error
  // report.
  if (system->mutexExists(kUpdateFailedMutexName)) return 0;  // vetoed: nothing is written

  uint32_t probe = OpenExclusiveProbe(system, target);
  if (probe == kSharingViolation) return kResultFileInUse;

  const char *writeTo = targetDirectory;
  const char *standard = system->services->installDirectory(run->state);
  // For example, a target folder other than the standard one whose probe reports access denied
  // relocates without the write test; a probe of 0 relocates only when the write test fails.
  // CanWriteDirectory never runs for an access-denied probe.
  bool relocate = !(flags & kUpdateNeverRelocate) && !system->isSamePath(targetDirectory, standard) &&
                  (probe == kAccessDenied || !CanWriteDirectory(system->files, targetDirectory));
  if (relocate) {
    writeTo = standard;
    if (!(flags & kUpdateSkipOldLocation)) {
      // With bit kUpdateElevatedCopy added, the copy writes the marker and extracts into the old
      // folder; a failure there ends the attempt before the standard directory is written.
      int old = CanHandToElevatedCopy(*system->services)
                    ? RunElevatedUpdate(run, target, flags | kUpdateElevatedCopy)
                    : RedirectInstall(run, target, targetDirectory);
      if (old) return old;
    }
  }

  int result = ExtractPayload(writeTo, run->state->payloadBody, run->state->payloadLength, system->files, nullptr);
  if (result) return result;
  system->services->registerUninstallEntry(run->state, writeTo);
  // With kUpdateOneAttempt the client is left unstarted even after a successful extraction.
  if (!(flags & kUpdateOneAttempt) && !system->services->launchClient(run->state, writeTo, " /UPDATECOMPLETE"))
    return kResultClientNotStarted;
  return 0;
}

int RunUpdate(UpdateRun *run, const char *target, uint32_t flags) {
  char *targetDirectory = DupString(target);
  if (!targetDirectory) return kResultOutOfMemory;
  // The last component is cut off, so targetDirectory is the folder that holds the client
  // executable.
  StripLastComponent(targetDirectory);
  int result = flags & kUpdateElevatedCopy ? RunElevatedCopyUpdate(run, target, targetDirectory)
                                           : UpdateDirectories(run, target, targetDirectory, flags);
  free(targetDirectory);
  return result;
}

// An update replaces an install. A target whose folder holds none (a path
// into Documents or Downloads) names no client: its files are the user's,
// and the run must not close, write or sweep anything for it.
static bool TargetHoldsInstall(const SystemOps *files, const char *target) {
  // A failed allocation counts as no install, so the run ends with kResultInvalidArguments.
  char *directory = DupString(target);
  if (!directory) return false;
  StripLastComponent(directory);
  bool installed = HoldsInstall(directory, files);
  free(directory);
  return installed;
}

int RunUpdateModeWith(UpdateRun *run, const char *const *args, int count) {
  const char *target = args[0];
  uint32_t flags = count >= 2 ? ParseUpdateFlags(args[1]) : 0;
  if (!TargetHoldsInstall(run->system->files, target)) {
    // The elevated copy's code passes through UpdateRunExitCode so that the parent's
    // MapElevatedExitCode can read it back.
    return flags & kUpdateElevatedCopy ? UpdateRunExitCode(kResultInvalidArguments) : kResultInvalidArguments;
  }
  // The elevated copy makes one attempt, with no window and no retry question.
  if (flags & kUpdateElevatedCopy) return UpdateRunExitCode(RunUpdate(run, target, flags));

  const UpdateSystem *system = run->system;
  system->services->startProgressWindow(run->state);
  int result;
  for (;;) {
    result = RunUpdate(run, target, flags);
    // With kUpdateOneAttempt even a result of 0 leaves the loop, and the error report below is
    // skipped because the result is 0.
    if (flags & kUpdateOneAttempt) break;
    if (result == 0) return 0;
    if (!system->services->askRetry(run->state->progress, result)) break;
  }
  // The client is started with the error only on a final failure; when that start fails, the same
  // dialog path shows kResultClientNotStarted.
  if (result && (flags & kUpdateReportError) && !system->launchClientUpdateError(run->state, target, result)) {
    // An OK-only dialog; the answer does not matter.
    system->services->askRetry(run->state->progress, kResultClientNotStarted);
  }
  return result;
}
