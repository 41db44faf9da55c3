// The web install: one attempt to download the full installer named by the
// web installer's payload (or the url option), run it with "/webinstall" and
// the forwarded arguments, wait for it and delete it again.
#pragma once
#include <stdint.h>

// What the install run hands to the web install before the first attempt.
// The run keeps the interactive-run mutex handle here and nowhere else: an
// attempt closes it and sets it to null right before it starts the
// downloaded installer, which makes the same interactive check when it starts.
struct WebInstallRunState {
  void *interactiveMutex;  // "QuarnelBeta Update Started Interactive Mutex", or null
};
extern WebInstallRunState WebInstallInput;

// One complete attempt into the run's install directory (the downloaded
// installer is placed there); the install run repeats it while AskRetry says so.
// Result codes: 0 the downloaded installer ran and exited with 0; 1, 2, 3,
// 4, 11 decoding the payload failed; 4 no valid address list and no url
// option; 10 the file's path does not convert; 13 no free file name or the
// file cannot be created; 19 cancelled by the user; 11, 50, 51, 52, 54 the
// last download failed; 53 the downloaded installer failed its signature
// check or cannot be started; 55 it exited with another code than 0.
// A download that broke and can be continued is kept in the install
// directory for the next call (the user's Retry) instead of being deleted.
int RunWebInstall(const char *installDirectory);

// Deletes the download a failed last call kept; the run calls it once it
// stops calling RunWebInstall.
void EndWebInstall();
