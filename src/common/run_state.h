// The state of one installer process: the start of the run
// (control/run_installer_win.cpp) makes this record and hands it down by
// pointer to every part that reads it; no part keeps a copy of its own.
#pragma once
#include <stdint.h>

#include "common/installer_options.h"

enum {
  kUidTextBytes = 64,  // uid text field: at most 63 bytes and a zero
};

// Called by the extraction for every entry before it is written, with the
// hook's context, the target directory, the entry's name and its data inside
// the decoded archive; its results are in payload/extract.h (kHookKeepFile
// and others).
typedef int (*EntryHookFunction)(void *context, const char *target, const char *name, const uint8_t *data,
                                 uint32_t size);

struct EntryHook {
  EntryHookFunction check;  // null: every entry is written
  void *context;
};

// What the run thread shares with the progress window (ui/progress_window_state.h).
struct RunProgress;

struct RunState {
  InstallerOptions options;
  // The uid the result report names: the given uid cut to 63 bytes, or the
  // computed default id; filled by the start of the run.
  char uidText[kUidTextBytes];
  // Handed to every process the installer starts: each a sequence of items,
  // a blank and the argument in double quotes, exactly as typed; null while
  // empty.
  const char *forwardArgsHead;
  const char *forwardArgsTail;
  // The payload body found behind the own image (LocatePayload); it points
  // into the image's view, open to process end. Null and 0 without one.
  const uint8_t *payloadBody;
  uint32_t payloadLength;
  // "QuarnelBeta Update Started Interactive Mutex", or null. The web install
  // closes it and sets it to null right before it starts the downloaded
  // installer, which makes the same interactive check when it starts.
  void *interactiveMutex;
  // Armed by the update-on-top run for its extraction, else empty; emptied
  // for good once the hook has seen the client executable.
  EntryHook entryHook;
  RunProgress *progress;  // lives to process end: the window may poll it after the run
};
