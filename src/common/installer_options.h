// The process-wide options of a run: the InstallerOptions record and the two
// forwarded-argument strings handed to every process the installer starts.
// The option pass (control/options.h) fills them once at the start; every
// part of the installer reads them.
#pragma once

enum {
  kUidTextBytes = 64,  // uid text field: at most 63 bytes and a zero
};

struct InstallerOptions {
  char *uidGiven;                // own copy of the uid option's value, or null
  char uidText[kUidTextBytes];   // the given uid (cut to 63 bytes) or the computed id
  char *urlOverride;             // own copy of the url option's value, or null
  const char *multiUserSuffix;   // points at the mu option's value, or null
  bool portable;
  bool updateMode;               // set by the start of the update run
  bool programFiles;
  char *oemReferrer;             // own copy of the oem_referrer value, or null
  bool noAutostart;
  const char *installerName;     // set after validation (ChooseInstallerName)
};

// The process-wide record and forwarded strings. Each forwarded string is a
// sequence of items, a blank and the argument in double quotes, exactly as
// typed; null while empty. They live until the process ends.
extern InstallerOptions g_options;
extern char *ForwardArgsHead;
extern char *ForwardArgsTail;
