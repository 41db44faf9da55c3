// The update run: the running client starts the installer with "update", the
// path of its executable and optionally a flags number; the run closes the
// client, replaces its files and starts it again. When the client's directory
// cannot be written, the files go to the standard install directory instead,
// and the old location is updated through an elevated copy of the installer,
// which leaves a redirect marker next to the old executable.
#pragma once
#include <stdint.h>

struct RunState;

// Bits of the flags number.
const uint32_t kUpdateReportError = 1;     // on final failure start the client with /UPDATE_ERR
const uint32_t kUpdateOneAttempt = 2;      // no retry question, no restart after success
const uint32_t kUpdateSkipOldLocation = 4; // relocating: leave the old location alone
const uint32_t kUpdateElevatedCopy = 8;    // marker and extraction only; exit code 1000 + result
const uint32_t kUpdateNeverRelocate = 16;  // always extract into the target directory

// The update run over the arguments that follow "update" (count >= 1): the
// target path and optionally the flags. Returns the process exit code.
int RunUpdateMode(RunState *state, const char *const *args, int count);
