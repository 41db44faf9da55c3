/*
 * Fills the single RunServices table that the platform-free run steps call, mostly pointing each
 * entry straight at a Win32 helper. The one adapter is the window start, which takes the progress
 * record out of the run state. RunSelected sets updateStyle in that record before the update run,
 * so the record must be filled before startProgressWindow is called.
 */
#include "control/run_services_win.h"

#include "common/process_helpers.h"
#include "common/run_state.h"
#include "control/elevation_win.h"
#include "install/client_control.h"
#include "install/install_dir.h"
#include "install/registration.h"
#include "ui/error_dialog.h"
#include "ui/progress_window_win.h"

// The update run's window has no close box: the run's selection set its
// style in the progress record.
static void StartRunProgressWindow(const RunState *state) { StartProgressWindow(state->progress); }

// Constant and shared by address: the install steps reach it through InstallRunSystem and the
// update steps through UpdateSystem, so both sides see the same mutex and client calls.
const RunServices kNativeRunServices = {
    .tryCreateMutex = TryCreateNamedMutexUtf8,
    .isVistaOrLaterNt = IsVistaOrLaterNt,
    .isNotElevated = IsNotElevated,
    .installDirectory = GetInstallDirectory,
    .isClientRunning = IsClientRunning,
    .closeRunningClient = CloseRunningClient,
    .closeHttpsListener = CloseHttpsListener,
    .registerUninstallEntry = RegisterUninstallEntry,
    .launchClient = LaunchClient,
    .startProgressWindow = StartRunProgressWindow,
    .hideProgressWindow = HideProgressWindow,
    .askRetry = AskRetry,
};
