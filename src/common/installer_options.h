// What the command line says: the option pass (control/options.h) reads it
// once into the run's record (common/run_state.h), and nothing changes it
// afterwards. Every value points at its argument, which lives in the
// command-line buffer until the process ends.
#pragma once

struct InstallerOptions {
  const char *uidGiven;          // the uid option's value, or null
  const char *urlOverride;       // the url option's value, or null
  const char *multiUserSuffix;   // the mu option's value, or null
  bool portable;
  // Given; on Vista and later a limited token first hands the run to an
  // elevated copy (control/run_installer_steps.h).
  bool programFiles;
  const char *oemReferrer;       // the oem_referrer option's value, or null
  bool noAutostart;
  const char *installerName;     // the installer_name option's value, or null
};
