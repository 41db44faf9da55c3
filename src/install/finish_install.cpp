// The steps of finishing an install and the update-on-top entry hook.
#include <stdlib.h>
#include <string.h>

#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "install/finish_install.h"
#include "payload/extract/extract.h"
#include "payload/txn/same_name.h"

const char *const kFirewallExecutables[3] = {"QuarnelBeta.exe", "QuarnelBetaWebHelper.exe",
                                             "QuarnelBetaCrashService.exe"};
const char *const kLeftoverFiles[2] = {"QuarnelBeta_new.exe", "QuarnelBeta_new.exe.sig"};
const char kRedirectMarkerName[] = "QuarnelBeta.exe.redir";
const char kPreloadFileName[] = "QuarnelBeta.preload";

static const char kReferrerKey[] = "referrer = ";
static const char kNoAutostartLine[] = "disableautostart = true\n";

char *PreloadFileText(const char *referrer, bool noAutostart) {
  return ConcatStrings(4, kReferrerKey, referrer, "\n", noAutostart ? kNoAutostartLine : "");
}

bool IsClientExecutableName(const char *name) { return SameRelativeName(name, kClientExecutableName); }

// Calls step with directory joined to name; a join that runs out of memory
// skips the step, like any other failure of these best-effort steps.
static void WithPathIn(const char *directory, const char *name, void (*step)(const FinishSystem *, const char *),
                       const FinishSystem *system) {
  char *path = JoinPath(directory, name);
  if (path) step(system, path);
  free(path);
}

static void AddFirewall(const FinishSystem *system, const char *path) { system->addFirewallException(path); }
static void DeleteOne(const FinishSystem *system, const char *path) { system->files->deleteFile(path); }
static void WriteEmpty(const FinishSystem *system, const char *path) { system->files->writeWholeFile(path, "", 0); }

// The preferences of an OEM install; without a referrer an older file goes.
// Without the Windows directory there is no place for the file: skipped.
static void WritePreloadFile(const FinishSystem *system, const InstallerOptions &options) {
  char *windows = system->windowsDirectory();
  if (!windows) return;
  char *path = JoinPath(windows, kPreloadFileName);
  free(windows);
  if (!path) return;
  const char *referrer = options.oemReferrer;
  if (referrer) {
    char *text = PreloadFileText(referrer, options.noAutostart);
    if (text) system->files->writeWholeFile(path, text, static_cast<uint32_t>(strlen(text)));
    free(text);
  } else {
    system->files->deleteFile(path);
  }
  free(path);
}

int FinishInstallWith(const FinishSystem *system, RunState *state, const char *directory) {
  const bool programFiles = state->options.programFiles;
  for (;;) {
    int result = system->extractPayload(state, directory);
    if (result == 0) {
      system->services->registerUninstallEntry(state, directory);
      // An armed update-on-top hook means the client was never closed, and a
      // program-files install leaves the first start to the user.
      if (state->entryHook.check || programFiles || system->services->launchClient(state, directory, nullptr)) break;
      result = kResultClientNotStarted;
    }
    if (!system->services->askRetry(state->progress, result)) return result;
  }

  system->createShortcuts(state, directory);
  if (programFiles) {
    for (const char *name : kFirewallExecutables) WithPathIn(directory, name, AddFirewall, system);
  }
  for (const char *name : kLeftoverFiles) WithPathIn(directory, name, DeleteOne, system);
  if (!programFiles) return 0;
  WithPathIn(directory, kRedirectMarkerName, WriteEmpty, system);
  WritePreloadFile(system, state->options);
  return 0;
}

int UpdateOnTopHookWith(const OnTopHookSystem *system, const RunState *state, const char *target, const char *name,
                        const uint8_t *data, uint32_t size) {
  char *path = JoinPath(target, name);
  if (!path) return 0;
  bool exists = system->pathExists(path);
  ImageView view;
  ImageViewInit(&view);
  bool opened = exists && system->openView(&view, path);
  free(path);
  if (!exists) return 0;

  // Sizes first: a file of another size is never read.
  bool same = opened && view.size == size && (size == 0 || memcmp(view.view, data, size) == 0);
  if (same) {
    system->closeView(&view);
    return kHookKeepFile;
  }
  bool client = IsClientExecutableName(name);
  if (client) {
    system->startProgressWindow(state);
    if (system->isClientRunning()) system->closeRunningClient();
  }
  if (opened) system->closeView(&view);
  // Spent for good after the client: every later entry, also of a retried
  // extraction, is written without comparison, and the client is started
  // after success.
  return client ? kHookWriteRest : 0;
}
