// The Win32 side of the update run: the exclusive open of the client, the
// path comparison, the elevated copy and the table that ties the steps to
// the rest of the installer.
#include <windows.h>
#include <stdlib.h>

#include "common/file_ops.h"
#include "common/process_helpers.h"
#include "common/text.h"
#include "control/elevation_win.h"
#include "control/run_services_win.h"
#include "control/update_mode.h"
#include "control/update_mode_run.h"
#include "install/client_control.h"
#include "payload/txn/system_ops_win.h"

static uint32_t OpenExclusiveOnce(const char *path) {
  WCHAR wide[kPathUnits];
  // A stale last error must not stand for the failed conversion: it could
  // read as success or as a sharing violation.
  if (Utf8ToUtf16(path, wide, kPathUnits) < 0) return PathConversionError(path);
  HANDLE file = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(file);
  return 0;
}

bool IsSamePath(const char *a, const char *b) {
  WideText wideA(a);
  WideText wideB(b);
  // A path that does not convert equals nothing.
  if ((!wideA.get()[0] && a[0]) || (!wideB.get()[0] && b[0])) return false;
  return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, wideA, -1, wideB, -1) == CSTR_EQUAL;
}

static bool MutexExists(const char *name) {
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, WideText(name));
  if (!mutex) return false;
  CloseHandle(mutex);
  return true;
}

static bool RunElevatedCopy(const char *parameters, uint32_t *exitCode) {
  int units = Utf16UnitsNeeded(parameters);
  if (units < 0) return false;
  wchar_t *wide = static_cast<wchar_t *>(malloc(static_cast<size_t>(units) * sizeof(wchar_t)));
  if (!wide) return false;
  Utf8ToUtf16(parameters, wide, units);
  HANDLE process = nullptr;
  bool started = StartOwnImageElevated(wide, &process);
  free(wide);
  // The shell may report success without a process to wait for.
  if (!started || !process) return false;
  *exitCode = WaitForProcessExit(process);
  return true;
}

static const UpdateSystem kNativeUpdateSystem = {
    .files = NativeSystemOps(),
    .services = &kNativeRunServices,
    .holdMutex = HoldNamedMutexUtf8,
    .mutexExists = MutexExists,
    .openExclusive = OpenExclusiveOnce,
    .isSamePath = IsSamePath,
    .runElevatedCopy = RunElevatedCopy,
    .launchClientUpdateError = LaunchClientUpdateError,
};

const UpdateSystem *NativeUpdateSystem() { return &kNativeUpdateSystem; }

int RunUpdateMode(RunState *state, const char *const *args, int count) {
  // The mutexes the first attempt takes stay open to process end.
  UpdateRun run = {};
  run.system = NativeUpdateSystem();
  run.state = state;
  return RunUpdateModeWith(&run, args, count);
}
