// Folders the shell knows by CSIDL (desktop, Programs, AppData, Windows...).
#pragma once

// The folder as a new UTF-8 heap string; null when the shell cannot report it
// or its path does not convert. The caller frees.
char *ShellFolder(int csidl);
