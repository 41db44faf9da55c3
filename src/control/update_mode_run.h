// The steps of the update run, free of <windows.h>: every call into the
// system or into the rest of the installer goes through one UpdateSystem
// table, so that the order of the steps, the relocation decision and the
// retry loop are the same on the host as on Windows.
#pragma once
#include <stdint.h>

#include "common/run_services.h"
#include "common/run_state.h"
#include "payload/txn/system_ops.h"

// Names of the update run's mutexes and files.
extern const char kUpdateMutexName[];         // "QuarnelBeta Update Mutex"
extern const char kUpdateStartedMutexName[];  // "QuarnelBeta Update Started Mutex"
extern const char kUpdateFailedMutexName[];   // "QuarnelBeta Update Failed Mutex"
extern const char kWriteTestFileName[];       // "~~QuarnelBeta_WRITE_TEST~~"
extern const char kRedirectMarkerSuffix[];    // ".redir"

const int kProbeRetries = 20;
const uint32_t kUpdatePollMs = 50;  // between two tries of the started mutex
const uint32_t kSharingViolation = 32;
const uint32_t kAccessDenied = 5;

struct UpdateSystem {
  const SystemOps *files;        // the write test, the marker and the extraction
  const RunServices *services;  // mutexes, client, window, retry question
  // Creates the named mutex or opens the existing one, without owning it,
  // and keeps the handle: other runs see the name while this process lives.
  // The handle is null when neither worked.
  void (*holdMutex)(const char *name, void **handle);
  // True when the named mutex exists (it can be opened).
  bool (*mutexExists)(const char *name);
  // One exclusive read-write open of an existing file: 0 or the system error.
  uint32_t (*openExclusive)(const char *path);
  bool (*isSamePath)(const char *a, const char *b);
  // Starts the own image through "runas" with the parameters and waits for
  // it: false when no process was started, else its exit code in *exitCode
  // (0xFFFFFFFF when it cannot be read).
  bool (*runElevatedCopy)(const char *parameters, uint32_t *exitCode);
  bool (*launchClientUpdateError)(const RunState *state, const char *clientPath, int code);
};

// One process's update run: the run's record (the payload it writes, the
// forwarded arguments) and the mutexes it holds. The mutexes are taken by
// the first attempt and kept to process end.
struct UpdateRun {
  const UpdateSystem *system;
  RunState *state;
  bool mutexesTaken;
  void *updateMutex;   // "QuarnelBeta Update Mutex", or null
  void *startedMutex;  // "QuarnelBeta Update Started Mutex", or null
};

// The flags argument read as a decimal number: leading white space, an
// optional sign, then digits up to the first other character; no digits
// give 0. Values beyond 32 bits wrap, so every text gives some flags.
uint32_t ParseUpdateFlags(const char *text);

// The whole run over the arguments after "update" (count >= 1); the exit
// code. kResultInvalidArguments (UpdateRunExitCode of it for the elevated
// copy) when the target's folder holds no install: nothing is done then.
int RunUpdateModeWith(UpdateRun *run, const char *const *args, int count);

// One attempt: 0 or a result code. With kUpdateElevatedCopy only the marker
// and the extraction into the target directory.
int RunUpdate(UpdateRun *run, const char *target, uint32_t flags);

// Starts the elevated copy with flags (bit 3 already set) and maps its exit
// code back (MapElevatedExitCode).
// Returns:
//   the copy's result - it ended with kResultUpdateBase to kResultUpdateLast
//     (UpdateRunExitCode of a result from 0 to 100)
//   kResultCopyNotStarted - it did not start
//   kResultCopyEndedAbnormally - it ended with any other code
int RunElevatedUpdate(UpdateRun *run, const char *target, uint32_t flags);
int MapElevatedExitCode(uint32_t exitCode);

// The copy's parameters: head, " /UPDATE \"<target>\" <flags>", tail. A new
// heap string, null when the allocation fails.
char *ElevatedCopyParameters(const char *head, const char *target, uint32_t flags, const char *tail);

// Writes the empty marker "<target>.redir", then extracts into directory.
int RedirectInstall(UpdateRun *run, const char *target, const char *directory);

// 0 when the file opens for exclusive read-write access, else the system
// error. A sharing violation is tried again 20 times, 100 ms apart at first
// and 1000 ms apart from the tenth retry on (about 12 s in all).
uint32_t OpenExclusiveProbe(const UpdateSystem *system, const char *path);
uint32_t ProbeRetryDelayMs(int retry);  // before retry 1..kProbeRetries

// The error the system's own conversion reports for a path that does not
// convert to UTF-16 in kPathUnits units: 1113 when it is not UTF-8, else 122
// (too long). The shared converter sets no error code of its own.
uint32_t PathConversionError(const char *path);

// True when the write-test file could be created in directory; it is
// deleted again whatever happened.
bool CanWriteDirectory(const SystemOps *files, const char *directory);

// True when the paths are equal ignoring case under the system default
// locale; nothing is normalised (Windows only).
bool IsSamePath(const char *a, const char *b);

// The table of the running installer (update_mode_win.cpp).
const UpdateSystem *NativeUpdateSystem();
