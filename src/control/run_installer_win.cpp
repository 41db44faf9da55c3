#include <windows.h>
#include <objbase.h>
#include <sddl.h>
#include <stdlib.h>

#include "common/process_helpers.h"
#include "common/text.h"
#include "control/command_line.h"
#include "control/elevation_win.h"
#include "control/options.h"
#include "control/run_installer.h"
#include "control/run_installer_steps.h"
#include "control/run_services_win.h"
#include "control/update_mode.h"
#include "install/client_control.h"
#include "install/finish_install.h"
#include "install/product_version.h"
#include "payload/format/image_view.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/progress_window_win.h"
#include "web/web_install.h"

static const ElevationHandOver kSystemElevation = {
    .isVistaOrLaterNt = IsVistaOrLaterNt,
    .isNotElevated = IsNotElevated,
    .startElevatedCopy = StartElevatedCopyOfSelf,
};

static int ShowMessageSlot(int slot, unsigned type) { return ShowMessageBox(MessageText(slot), type); }

static void SleepMs(uint32_t ms) { Sleep(ms); }

static const InstallRunSystem kNativeRunSystem = {
    .services = &kNativeRunServices,
    .isOsAtLeast = IsOsAtLeast,
    .getElevationType = GetElevationType,
    .isInstalledSameOrNewer = IsInstalledSameOrNewer,
    .showMessage = ShowMessageSlot,
    .osVersionString = GetOsVersionString,
    .sleepMs = SleepMs,
};

static const InstallRunStages kInstallerStages = {
    .finishInstall = FinishInstall,
    .updateOnTopHook = UpdateOnTopHook,
    .runWebInstall = RunWebInstall,
    .runUpdateMode = RunUpdateMode,
    .endWebInstall = EndWebInstall,
};

// The account found for the computer's name is the machine's own, so the id
// is the same for every user of the computer.
void ComputeDefaultUid(char *uidText) {
  WCHAR computer[16];
  DWORD computerLength = 16;
  if (!GetComputerNameW(computer, &computerLength)) return;
  DWORD sid[17];  // 68 bytes, the largest SID
  DWORD sidSize = sizeof sid;
  WCHAR domain[256];
  DWORD domainLength = 256;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, computer, sid, &sidSize, domain, &domainLength, &use)) return;
  LPWSTR sidText = nullptr;
  if (!ConvertSidToStringSidW(sid, &sidText)) return;
  char utf8[kCommandLineBytes];
  int converted = Utf16ToUtf8(sidText, utf8, sizeof utf8);
  LocalFree(sidText);
  if (converted < 0) return;
  DefaultUidFromSid(utf8, uidText);
}

// The payload behind the own image; its view stays open to process end, as
// the body points into it. Without a payload the body stays empty and the
// flags 0.
static uint16_t LocateOwnPayload(RunState *state) {
  static ImageView *ownImage = nullptr;
  uint8_t header[4] = {0, 0, 0, 0};
  char *path = GetOwnImagePath();
  uint32_t length = 0;
  const uint8_t *body = path ? LocatePayload(path, header, &length, &ownImage) : nullptr;
  free(path);
  state->payloadBody = body;
  state->payloadLength = length;
  return static_cast<uint16_t>(header[2] | (header[3] << 8));
}

static int RunPrepared(RunState *state, const OptionPass &pass, char **args, int count) {
  state->progress->report.installerName = state->options.installerName;
  CoInitialize(nullptr);  // single-threaded apartment; never uninitialised
  InitProgressLock(state->progress);
  if (!state->options.uidGiven) ComputeDefaultUid(state->options.uidText);

  InstallRun run = {};
  run.system = &kNativeRunSystem;
  run.stages = &kInstallerStages;
  run.state = state;
  run.silentGiven = pass.silent;
  run.webinstall = pass.webinstall;
  run.updateOntop = pass.updateOntop;
  run.updateAt = pass.updateAt;
  run.flags = LocateOwnPayload(state);
  return RunSelected(&run, args, count);
}

int RunInstaller(char **args, int count) {
  // The run's record, handed down to every part that reads it. The window
  // thread may poll the progress record until the process ends.
  static RunProgress progress;
  RunState state = {};
  state.progress = &progress;
  OptionPass pass;
  RunOptionPass(args, count, kSystemElevation, &state.options, &pass);
  state.forwardArgsHead = pass.forwardArgsHead;
  state.forwardArgsTail = pass.forwardArgsTail;
  if (pass.handedOver) return 0;  // the elevated copy does the work, if it started

  int invalid = ValidateOptions(state.options);
  if (invalid) {
    // No language is selected yet, so this box is always English; it is
    // shown also when silent.
    ShowMessageBox(MessageText(kMsgInvalidArguments), kBoxErrorOk);
    return invalid;
  }

  // The image path is kept (never freed): the installer name points into it.
  const char *given = state.options.installerName;
  state.options.installerName = ChooseInstallerName(given, given ? nullptr : GetOwnImagePath());
  SelectLanguage(state.options.installerName);

  return RunPrepared(&state, pass, args, count);
}
