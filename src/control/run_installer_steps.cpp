// The run selection, the checks and the full install, update-on-top and
// web-installer runs over the InstallRunSystem table.
#include <string.h>

#include "common/process_helpers.h"
#include "control/run_installer_steps.h"
#include "control/update_mode_run.h"
#include "payload/format/digest160.h"
#include "payload/format/payload_format.h"
#include "report/percent_encode.h"
#include "report/result_message.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/progress_window_state.h"

// RunCheckedInstall stores this mutex's handle in the run state; while it exists, a second
// interactive run ends with kResultInteractiveRunActive.
const char kInteractiveMutexName[] = "QuarnelBeta Update Started Interactive Mutex";

bool EndsAtTheOptions(const InstallRun &run, int *exitCode) {
  const InstallRunSystem *system = run.system;
  // The answer of startElevatedCopy is ignored: the run ends with 0 even when the prompt was
  // refused or nothing started.
  if (run.state->options.programFiles && CanHandToElevatedCopy(*system->services)) {
    system->startElevatedCopy();
    *exitCode = 0;
    return true;
  }
  int slot;
  *exitCode = ValidateOptions(run.state->options, &slot);
  if (*exitCode) system->showMessage(slot, kBoxErrorOk);
  return *exitCode != 0;
}

void CopyUidText(const char *given, char uidText[kUidTextBytes]) {
  size_t len = strlen(given);
  // For example, with kUidTextBytes of 64, a given uid of 100 bytes keeps its first 63 bytes and
  // the terminator goes into the last byte.
  if (len > kUidTextBytes - 1) len = kUidTextBytes - 1;
  memcpy(uidText, given, len);
  uidText[len] = 0;
}

bool SilentInForce(const InstallRun &run) {
  // For example, silent together with payload flag bit kFlagWebInstaller still shows every box.
  return run.pass->silent && !run.pass->webinstall && !(run.flags & kFlagWebInstaller);
}

// A check's box when it may be shown; the exit code is the same either way.
static void TellUnlessSilent(const InstallRun &run, int slot, unsigned type) {
  if (!SilentInForce(run)) run.system->showMessage(slot, type);
}

// Every answer but OK, also a box that could not be shown, declines.
static bool UserAgrees(const InstallRun &run, int slot, unsigned type) {
  return run.system->showMessage(slot, type) == kButtonOk;
}

int RunUpdateOnTop(InstallRun *run) {
  const InstallRunSystem *system = run->system;
  void *held = nullptr;
  while (!system->services->tryCreateMutex(kUpdateStartedMutexName, &held)) system->sleepMs(kUpdatePollMs);
  run->startedMutex = held;
  const char *directory = system->services->installDirectory(run->state);
  // The hook is put in the state before finishInstall, which receives that state.
  run->state->entryHook = {run->stages->updateOnTopHook, run->state};
  // The raw result is mapped through UpdateRunExitCode, while RunFullInstall returns
  // finishInstall's result unmapped.
  return UpdateRunExitCode(run->stages->finishInstall(system->services, run->state, directory));
}

int RunFullInstall(InstallRun *run, const char *directory) {
  const InstallRunSystem *system = run->system;
  bool silent = SilentInForce(*run);
  if (!system->services->tryCreateMutex(kUpdateStartedMutexName, &run->startedMutex)) {
    TellUnlessSilent(*run, kMsgAlreadyInProgress, kBoxInformationOk);
    return kResultUpdateInProgress;
  }
  if (system->services->isClientRunning()) {
    // When silent, a running client ends the run without closing it; otherwise the window is
    // started before the client is closed.
    if (silent || !UserAgrees(*run, kMsgCloseClient, kBoxQuestionOkCancel)) return kResultClientRunning;
    system->services->startProgressWindow(run->state);
    system->services->closeRunningClient();
  } else if (!silent) {
    system->services->startProgressWindow(run->state);
  }
  system->services->closeHttpsListener();
  return run->stages->finishInstall(system->services, run->state, directory);
}

int RunWebInstaller(InstallRun *run, const char *directory) {
  const InstallRunSystem *system = run->system;
  system->services->startProgressWindow(run->state);
  int result;
  for (;;) {
    // Only success and kResultDownloadedInstallerFailed end the loop without a question; any other
    // result is offered for retry.
    result = run->stages->runWebInstall(run->state, directory);
    if (result == 0 || result == kResultDownloadedInstallerFailed) break;
    if (!system->services->askRetry(run->state->progress, result)) break;
  }
  if (run->stages->endWebInstall) run->stages->endWebInstall();
  qn::WebInstallerResult1Message *report = &run->state->progress->report;
  report->result = result;
  system->services->hideProgressWindow();
  // The report's text fields point at strings that outlive the sending.
  static char osVersion[kOsVersionStringSize];
  system->osVersionString(osVersion);
  report->uid = run->state->uidText;
  report->osVersion = osVersion;
  report->Send();
  report->osVersion = "";
  return result;
}

int RunCheckedInstall(InstallRun *run) {
  const InstallRunSystem *system = run->system;
  bool silent = SilentInForce(*run);
  // Major 5, minor 1, service pack 2 or later; an older system ends the run before any mutex is
  // taken.
  if (!system->isOsAtLeast(5, 1, 2)) {
    TellUnlessSilent(*run, kMsgSystemTooOld, kBoxErrorOk);
    return kResultSystemTooOld;
  }
  if (!system->services->tryCreateMutex(kInteractiveMutexName, &run->state->interactiveMutex)) {
    TellUnlessSilent(*run, kMsgAlreadyInProgress, kBoxInformationOk);
    return kResultInteractiveRunActive;
  }
  // Skipped for program_files, whose limited-token case already ended at the hand-over.
  if (!run->state->options.programFiles && system->services->isVistaOrLaterNt()) {
    // A failed token query passes the check. This box is shown also when silent.
    uint32_t type = 0;
    if (system->getElevationType(&type) == 0 && type == kElevationTypeFull) {
      system->showMessage(kMsgUseNormalAccount, kBoxErrorOk);
      return kResultElevatedPerUser;
    }
  }
  const char *directory = system->services->installDirectory(run->state);
  // isInstalledSameOrNewer runs only after the cheap checks pass; declining with Cancel, or any
  // answer but OK, ends the run without installing.
  if (!silent && !run->pass->webinstall && !(run->flags & kFlagNoReplaceQuestion) &&
      system->isInstalledSameOrNewer(directory) &&
      !UserAgrees(*run, kMsgReplaceInstalled, kBoxQuestionCancelDefault))
    return kResultReplaceDeclined;
  if (run->flags & kFlagWebInstaller) return RunWebInstaller(run, directory);
  return RunFullInstall(run, directory);
}

int RunSelected(InstallRun *run, const char *const *args, int count) {
  const int at = run->pass->updateAt;
  // For example, args {"/x", "update", "C:\c.exe"} give at 1 and count 3, so runUpdateMode gets
  // one argument; a trailing "update" with nothing behind it falls through to the other runs.
  if (at >= 0 && count - at >= 2) {
    run->state->progress->updateStyle = true;
    return run->stages->runUpdateMode(run->state, args + at + 1, count - at - 1);
  }
  if (run->pass->updateOntop) return RunUpdateOnTop(run);
  return RunCheckedInstall(run);
}

void DefaultUidFromSid(const char *sidText, char uidText[kUidTextBytes]) {
  uint8_t digest[kDigestSize];
  Digest160(sidText, strlen(sidText), digest);
  // Two hex digits per digest byte, so uidText must hold 2 * kDigestSize digits plus the
  // terminator.
  HexEncode(digest, kDigestSize, uidText);
}
