// The steps of one web-install attempt over tables of system calls, so that
// the file choice, the retry schedule and the clean-up on every path run the
// same against Win32 and against a test's fakes. RunWebInstall (Windows)
// fills the input from the run's record and passes the native tables.
#pragma once
#include <stdint.h>

#include "common/text.h"
#include "payload/txn/system_ops.h"
#include "ui/progress_window_state.h"
#include "web/resume_plan.h"

// What a run keeps between its web-install calls: the file in which a
// download broke, so that the user's Retry continues it, and the number of
// broken bodies continued so far.
struct WebResumeState {
  char name[16];  // "QnWebInst%d.exe" of the kept file
  char *path;     // the kept file in the install directory; null when none
  PartialDownload partial;
  int resumes;
};

struct WebAttemptInput {
  const uint8_t *payloadBody;
  uint32_t payloadLength;
  const char *urlOverride;       // the url option, or null
  const char *installDirectory;  // where the downloaded installer goes
  const char *forwardArgsHead;   // either may be null
  const char *forwardArgsTail;
  // The run's record (zeroed before the first call); null keeps nothing
  // between calls.
  WebResumeState *resume;
  // The run's interactive mutex, closed and emptied before the downloaded
  // installer starts.
  void **interactiveMutex;
  RunProgress *progress;  // shared with the progress window
};

// The calls of an attempt beyond the shared file operations of SystemOps.
struct WebSystemOps {
  // Opens the file for reading and writing, read sharing, always created
  // anew; null on failure.
  void *(*createFile)(const WChar *path);
  void (*closeFile)(void *file);
  int (*download)(RunProgress *progress, const char *address, void *file);  // DownloadToFile
  // Checks the signature of the downloaded installer. On success *hold is an
  // open handle that keeps the file from being changed until closeFile;
  // false when the file must not run.
  bool (*holdTrustedInstaller)(const WChar *path, void **hold);
  void (*releaseInteractiveMutex)(void **handle);
  bool (*startProcess)(const char *application, const char *commandLine, void **process);
  void (*hideProgressWindow)();
  // Waits without a time limit, closes the handle and returns the exit code
  // (all ones when it cannot be read).
  uint32_t (*waitForExit)(void *process);
  uint32_t (*tickCount)();
  // Opens the existing file for reading and writing, read sharing, without
  // emptying it; null on failure.
  void *(*openFile)(const WChar *path);
  // DownloadContinuing; when null, download is used and no body is continued.
  int (*downloadContinuing)(RunProgress *progress, const char *address, void *file, PartialDownload *partial);
};

const int kWebInstallerNames = 10;  // "QnWebInst0.exe" to "QnWebInst9.exe"
const int kDownloadAttempts = 3;
const uint32_t kRetryWaitShift = 5;  // the n-th wait lasts 5 << n seconds
// A body that broke after bringing new bytes is continued after the first
// wait (10 s), at most this many times in a run.
const int kMaxResumes = 10;

// One attempt. A body that breaks (kResultNoConnection, or kResultBadBody
// for a short body) after it
// brought the file new bytes is continued from there when the answer had a
// validator; each continuation counts in downloadRetries. When the attempt
// fails with a file that can still be continued and in.resume is given, the
// file is kept there for the next call instead of being deleted.
int RunWebAttempt(const WebAttemptInput &in, const SystemOps *files, const WebSystemOps *web);

// Deletes the kept file, if any, and empties the record; the run calls it
// when it gives up.
void DropKeptDownload(WebResumeState *state, const SystemOps *files);
