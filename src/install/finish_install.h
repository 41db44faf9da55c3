// Finishing an install: extraction with its retry loop, registration, the
// client start, links, firewall exceptions, leftovers, the redirect marker
// and the preload file; and the entry hook of the update-on-top run, which
// keeps identical files and closes the client only when its executable
// changes. The steps run over small tables of system calls, so that their
// order and the retry loop are the same on the host as on Windows.
#pragma once
#include <stdint.h>

#include "common/run_services.h"
#include "common/run_state.h"
#include "payload/extract/install_folder.h"
#include "payload/format/image_view.h"
#include "payload/txn/system_ops.h"

// Names in the install directory and the Windows directory.
extern const char *const kFirewallExecutables[3];  // client, web helper, crash service
extern const char *const kLeftoverFiles[2];         // "QuarnelBeta_new.exe" and its ".sig"
extern const char kRedirectMarkerName[];            // "QuarnelBeta.exe.redir"
extern const char kPreloadFileName[];               // "QuarnelBeta.preload"

struct FinishSystem {
  const RunServices *services;  // registration, client start, retry question
  const SystemOps *files;       // deleteFile and writeWholeFile
  // The run's payload body, with the run's entry hook.
  int (*extractPayload)(RunState *state, const char *directory);
  bool (*createShortcuts)(const RunState *state, const char *directory);
  int32_t (*addFirewallException)(const char *executablePath);
  // The Windows directory as a new heap string, or null when the shell
  // cannot report it.
  char *(*windowsDirectory)();
};

// The steps of FinishInstall over system; the install mode comes from the
// run's options, the armed hook from its entry hook slot.
// Returns: kResultSuccess, or the result code of the last failed attempt.
int FinishInstallWith(const FinishSystem *system, RunState *state, const char *directory);

// FinishInstallWith the Win32 calls and the process's services.
int FinishInstall(const RunServices *services, RunState *state, const char *directory);

// The preload file's bytes: "referrer = <referrer>\n", followed by
// "disableautostart = true\n" when noAutostart is set. A new heap string
// (null when the allocation fails).
char *PreloadFileText(const char *referrer, bool noAutostart);

// True when the entry name is the client executable itself: the whole name,
// letter case ignored (an entry in a subdirectory does not match).
bool IsClientExecutableName(const char *name);

struct OnTopHookSystem {
  bool (*pathExists)(const char *path);
  bool (*openView)(ImageView *view, const char *path);
  void (*closeView)(ImageView *view);
  void (*startProgressWindow)(const RunState *state);
  bool (*isClientRunning)();
  void (*closeRunningClient)();
};

// UpdateOnTopHook over system: kHookKeepFile when the installed file is
// identical (sizes compared first, then the bytes in place); kHookWriteRest
// (which empties the hook slot) after starting the progress window and
// closing a running client when the entry is the client executable; else 0.
int UpdateOnTopHookWith(const OnTopHookSystem *system, const RunState *state, const char *target, const char *name,
                        const uint8_t *data, uint32_t size);

// The entry hook's check of the update-on-top run, with the run's record as
// its context (UpdateOnTopHookWith the Win32 calls).
int UpdateOnTopHook(void *state, const char *target, const char *name, const uint8_t *data, uint32_t size);
