// The options of a run, which the option pass (control/options.h) fills
// once at the start into the run's record (common/run_state.h).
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
