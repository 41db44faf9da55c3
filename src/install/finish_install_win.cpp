// The Win32 side of finishing an install: the tables that tie the steps to
// the extraction, registration, links, client control and the shell.
#include <windows.h>
#include <shlobj.h>

#include "common/file_ops.h"
#include "install/client_control.h"
#include "install/finish_install.h"
#include "install/firewall_win.h"
#include "install/registration.h"
#include "install/shell_folder_win.h"
#include "install/shortcuts.h"
#include "payload/extract/extract.h"
#include "payload/txn/system_ops_win.h"
#include "ui/error_dialog.h"
#include "ui/progress_window_win.h"

// The extraction step of the finish table: the run's payload body goes into directory through the
// native file operations, and the entry hook slot is passed by address so that the hook can empty
// it (kHookWriteRest) for every later entry.
static int ExtractInstallPayload(RunState *state, const char *directory) {
  return ExtractPayload(directory, state->payloadBody, state->payloadLength, NativeSystemOps(), &state->entryHook);
}

static char *WindowsDirectory() { return ShellFolder(CSIDL_WINDOWS); }

// The services field stays null here; FinishInstall copies the table and sets the caller's
// services in the copy before using it, so this constant is not passed on as it stands.
static const FinishSystem kNativeFinishSystem = {
    .services = nullptr,  // the caller's
    .files = NativeSystemOps(),
    .extractPayload = ExtractInstallPayload,
    .createShortcuts = CreateShortcuts,
    .addFirewallException = AddFirewallException,
    .windowsDirectory = WindowsDirectory,
};

int FinishInstall(const RunServices *services, RunState *state, const char *directory) {
  FinishSystem system = kNativeFinishSystem;
  system.services = services;
  return FinishInstallWith(&system, state, directory);
}

static void StartInstallProgressWindow(const RunState *state) { StartProgressWindow(state->progress); }

static const OnTopHookSystem kNativeHookSystem = {
    .pathExists = PathExistsUtf8,
    .openView = ImageViewOpen,
    .closeView = ImageViewClose,
    .startProgressWindow = StartInstallProgressWindow,
    .isClientRunning = IsClientRunning,
    .closeRunningClient = CloseRunningClient,
};

// The context is the run's record, as the entry hook's contract states; the cast back to RunState
// relies on that.
int UpdateOnTopHook(void *state, const char *target, const char *name, const uint8_t *data, uint32_t size) {
  return UpdateOnTopHookWith(&kNativeHookSystem, static_cast<const RunState *>(state), target, name, data, size);
}
