// The running image's path as the system reports it, in UTF-16.
#pragma once
#include <windows.h>

// Fills path with the main module's file name; false when the call fails or
// the name fills the buffer (it was cut short, and XP leaves it without a
// terminator): that is no path to open or start.
bool GetOwnImagePathW(WCHAR (&path)[MAX_PATH]);
