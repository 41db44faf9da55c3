// The web install: one attempt to download the full installer named by the
// web installer's payload (or the url option), run it with "/webinstall" and
// the forwarded arguments, wait for it and delete it again.
#pragma once
#include <stdint.h>

struct RunState;

// One complete attempt into the run's install directory (the downloaded
// installer is placed there) with the run's payload, url option and
// forwarded arguments; it closes the run's interactive mutex right before it
// starts the downloaded installer. The install run repeats it while
// AskRetry says so.
// Result codes: 0 the downloaded installer ran and exited with 0; 1, 2, 3,
// 4, 11 decoding the payload failed; 4 no valid address list and no url
// option; 10 the file's path does not convert; 13 no free file name or the
// file cannot be created; 19 cancelled by the user; 11, 50, 51, 52, 54 the
// last download failed; 53 the downloaded installer failed its signature
// check or cannot be started; 29 it installed and set an earlier
// interrupted update aside (its own code, passed on); 55 it exited with
// another code than 0.
// A download that broke and can be continued is kept in the install
// directory for the next call (the user's Retry) instead of being deleted.
int RunWebInstall(RunState *state, const char *installDirectory);

// Deletes the download a failed last call kept; the run calls it once it
// stops calling RunWebInstall.
void EndWebInstall();
