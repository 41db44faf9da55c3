// The steps of one web-install attempt over tables of system calls, so that
// the file choice, the retry schedule and the clean-up on every path run the
// same against Win32 and against a test's fakes. RunWebInstall (Windows)
// fills the input from the process-wide state and passes the native tables.
#pragma once
#include <stdint.h>

#include "common/text.h"
#include "payload/system_ops.h"

struct WebAttemptInput {
  const uint8_t *payloadBody;
  uint32_t payloadLength;
  const char *urlOverride;       // the url option, or null
  const char *installDirectory;  // where the downloaded installer goes
  const char *forwardArgsHead;   // either may be null
  const char *forwardArgsTail;
};

// The calls of an attempt beyond the shared file operations of SystemOps.
struct WebSystemOps {
  // Opens the file for reading and writing, read sharing, always created
  // anew; null on failure.
  void *(*createFile)(const WChar *path);
  void (*closeFile)(void *file);
  int (*download)(const char *address, void *file);  // DownloadToFile
  // Checks the signature of the downloaded installer. On success *hold is an
  // open handle that keeps the file from being changed until closeFile;
  // false when the file must not run.
  bool (*holdTrustedInstaller)(const WChar *path, void **hold);
  void (*releaseInteractiveMutex)();
  bool (*startProcess)(const char *application, const char *commandLine, void **process);
  void (*hideProgressWindow)();
  // Waits without a time limit, closes the handle and returns the exit code
  // (all ones when it cannot be read).
  uint32_t (*waitForExit)(void *process);
  uint32_t (*tickCount)();
};

const int kWebInstallerNames = 10;  // "QnWebInst0.exe" to "QnWebInst9.exe"
const int kDownloadAttempts = 3;
const uint32_t kRetryWaitShift = 5;  // the n-th wait lasts 5 << n seconds

int RunWebAttempt(const WebAttemptInput &in, const SystemOps *files, const WebSystemOps *web);
