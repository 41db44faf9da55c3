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

static int ShowMessageSlot(int slot, unsigned type) { return ShowMessageBox(MessageText(slot), type); }

static void SleepMs(uint32_t ms) { Sleep(ms); }

static const InstallRunSystem kNativeRunSystem = {
    .services = &kNativeRunServices,
    .isOsAtLeast = IsOsAtLeast,
    .getElevationType = GetElevationType,
    .isInstalledSameOrNewer = IsInstalledSameOrNewer,
    .showMessage = ShowMessageSlot,
    .startElevatedCopy = StartElevatedCopyOfSelf,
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

int RunInstaller(char **args, int count) {
  // The run's record, handed down to every part that reads it. The window
  // thread may poll the progress record until the process ends.
  static RunProgress progress;
  RunState state = {};
  state.progress = &progress;
  OptionPass pass;
  RunOptionPass(args, count, &state.options, &pass);
  state.forwardArgsHead = pass.forwardArgsHead;
  state.forwardArgsTail = pass.forwardArgsTail;
  InstallRun run = {};
  run.system = &kNativeRunSystem;
  run.stages = &kInstallerStages;
  run.state = &state;
  run.pass = &pass;
  int ended;
  if (EndsAtTheOptions(run, &ended)) return ended;

  // The image path is kept (never freed): the installer name points into it.
  const char *given = state.options.installerName;
  const char *installerName = ChooseInstallerName(given, given ? nullptr : GetOwnImagePath());
  SelectLanguage(installerName);

  progress.report.installerName = installerName;
  CoInitialize(nullptr);  // single-threaded apartment; never uninitialised
  InitProgressLock(&progress);
  if (state.options.uidGiven) {
    CopyUidText(state.options.uidGiven, state.uidText);
  } else {
    ComputeDefaultUid(state.uidText);
  }
  run.flags = LocateOwnPayload(&state);
  return RunSelected(&run, args, count);
}
