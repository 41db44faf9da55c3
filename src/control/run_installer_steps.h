// The runs that RunInstaller selects after its preparation, and the checks
// that guard the full install and web-installer runs, free of <windows.h>:
// every call into the system goes through the InstallRunSystem table and
// every hand-over to the rest of the installer through InstallRunStages, so
// that the order of the checks, their messages and exit codes are the same
// on the host as on Windows.
#pragma once
#include <stdint.h>

#include "common/result_codes.h"
#include "common/run_services.h"
#include "common/run_state.h"
#include "control/options.h"
#include "payload/extract/extract.h"

const uint32_t kElevationTypeFull = 2;

// "QuarnelBeta Update Started Interactive Mutex"; the update run's header
// names "QuarnelBeta Update Started Mutex" (kUpdateStartedMutexName).
extern const char kInteractiveMutexName[];

struct InstallRunSystem {
  const RunServices *services;  // mutexes, client, window, retry question
  bool (*isOsAtLeast)(unsigned major, unsigned minor, unsigned servicePackMajor);
  int32_t (*getElevationType)(uint32_t *type);  // 0 or E_FAIL
  bool (*isInstalledSameOrNewer)(const char *directory);
  // Shows the active text of the message slot with the installer caption;
  // the button that closed the box (0 when no box could be shown).
  int (*showMessage)(int slot, unsigned type);
  // Starts the own image again through "runas" with the complete command
  // line as the system reports it; the run ends with 0 whatever it answers.
  bool (*startElevatedCopy)();
  void (*osVersionString)(char *out);  // kOsVersionStringSize bytes
  void (*sleepMs)(uint32_t ms);
};

// The parts of the installer a run hands over to: finishing an install, the
// web install and the update run. Their Win32 halves sit above these steps,
// so the caller passes them in a table of their own, apart from the system
// calls.
struct InstallRunStages {
  int (*finishInstall)(const RunServices *services, RunState *state, const char *directory);
  EntryHookFunction updateOnTopHook;
  int (*runWebInstall)(RunState *state, const char *directory);
  int (*runUpdateMode)(RunState *state, const char *const *args, int count);
  // Called once after the last runWebInstall (may be null): deletes a
  // download kept for a Retry that did not come.
  void (*endWebInstall)();
};

// One process's run, filled by the preparation.
struct InstallRun {
  const InstallRunSystem *system;
  const InstallRunStages *stages;
  RunState *state;         // the options, forwarded arguments, payload and mutex
  const OptionPass *pass;  // the run flags and where update stood
  uint16_t flags;          // the payload header's flags word
  void *startedMutex;      // "QuarnelBeta Update Started Mutex", or null
};

// What the options decide before the run is prepared; true when the run
// ends here with *exitCode:
// - program_files on Vista or later with a limited token, which cannot write
//   Program Files: an elevated copy gets the whole command line again and
//   does the work; 0 whether or not it started (a refused prompt ends the
//   run silently). This comes before validation: the copy validates.
// - an invalid option combination: its box, shown also when silent (English:
//   no language is selected yet); kResultInvalidArguments.
bool EndsAtTheOptions(const InstallRun &run, int *exitCode);

// The report's uid from the given one: cut to 63 bytes.
void CopyUidText(const char *given, char uidText[kUidTextBytes]);

// Silent is in force only when silent was given, webinstall was not and
// the image is no web installer.
bool SilentInForce(const InstallRun &run);

// The run over the arguments behind the program path: the update run when
// update has at least one argument behind it (its window gets the update
// style), else the update-on-top run when update_ontop was given, else the
// checks and then the web-installer or the full install run. Returns the
// exit code.
int RunSelected(InstallRun *run, const char *const *args, int count);

// The checks, then the web-installer run (flags bit 0) or the full install run.
int RunCheckedInstall(InstallRun *run);
int RunFullInstall(InstallRun *run, const char *directory);
int RunWebInstaller(InstallRun *run, const char *directory);
int RunUpdateOnTop(InstallRun *run);

// The default user id from the machine account's SID in its string form:
// Digest160 of the UTF-8 bytes as 40 lower-case hex digits into uidText.
void DefaultUidFromSid(const char *sidText, char uidText[kUidTextBytes]);
