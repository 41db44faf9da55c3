// The progress window: a small window on a thread of its own with a status
// line and a progress bar. The run thread never touches it directly; it
// writes DownloadProgress (progress_window_state.h), which the window polls
// every 30 ms, and sends or posts the window's two private messages.
#pragma once
#include <windows.h>

#include "ui/progress_window_state.h"

// Manual-reset, signalled by the window thread once the window exists or its
// creation failed; null until StartProgressWindow.
extern HANDLE WindowReadyEvent;
// The window, or null; written once before WindowReadyEvent is signalled.
extern HWND ProgressWindowHandle;
// Held by the window while it asks whether to cancel; the download passes
// through it before every read, so it pauses while the question is open.
// The run initialises it before any thread starts.
extern CRITICAL_SECTION ProgressLock;

// Creates WindowReadyEvent and starts the window thread; returns at once.
// Called at most once per process. The update run's window (updateStyle)
// has no system menu, so no close box.
void StartProgressWindow(bool updateStyle);

// The window once its thread has created it (or failed to): waits for
// WindowReadyEvent when the window was started; null when there is none.
HWND ReadyProgressWindow();

// Posts the hide message to the window, once it exists.
void HideProgressWindow();
