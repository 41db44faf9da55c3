// The progress window: a small window on a thread of its own with a status
// line and a progress bar. The run thread never touches it directly; it
// writes the run's RunProgress (progress_window_state.h), which the window
// polls every 30 ms, and sends or posts the window's two private messages.
#pragma once
#include <windows.h>

#include "ui/progress_window_state.h"

// Sets up the record's cancel-question lock; the run calls it before any
// thread starts.
void InitProgressLock(RunProgress *progress);

// Returns once the window is not asking whether to cancel: the download
// calls it before every read.
void PassProgressLock(RunProgress *progress);

// Starts the window thread over the run's progress record, which must live
// to process end; returns at once. Called at most once per process.
void StartProgressWindow(RunProgress *progress);

// The window once its thread has created it (or failed to): waits for that
// when the window was started; null when there is none.
HWND ReadyProgressWindow();

// Posts the hide message to the window, once it exists.
void HideProgressWindow();
