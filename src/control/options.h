// The options of a run: the process-wide InstallerOptions record, the two
// forwarded-argument strings handed to every process the installer starts,
// and the one option pass that fills them from the command-line arguments.
#pragma once

#include "common/result_codes.h"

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

// The system calls of the program_files elevation hand-over. The option
// pass asks them at that option, before it looks at any later argument.
struct ElevationHandOver {
  bool (*isVistaOrLaterNt)();
  long (*isNotElevated)();     // 1 when limited; 0 or E_FAIL count as elevated
  bool (*startElevatedCopy)(); // its answer is not used: the run ends with 0
};

// What the option pass found besides the options themselves.
struct OptionPass {
  bool silent;
  bool webinstall;
  bool updateOntop;
  int updateAt;            // index of the update argument, -1 when none
  bool handedOver;         // program_files handed the run to an elevated copy
  char *forwardArgsHead;   // the forwarded strings built by the pass
  char *forwardArgsTail;
};

// Runs the option pass over args[0..count) into options (zeroed by the
// caller) and pass. It never reads past args[count - 1]; a count of 0 or
// less means no arguments. Values are taken as they are, even when they look
// like options; an option given twice keeps its last value.
void RunOptionPass(const char *const *args, int count, const ElevationHandOver &elevation,
                   InstallerOptions *options, OptionPass *pass);

// 0 when the options may run, kResultInvalidArguments when oem_referrer lacks
// program_files, noautostart lacks oem_referrer, or the mu suffix is not one
// plain folder name (it holds "/", "\" or ":").
int ValidateOptions(const InstallerOptions &options);

// The name the installer goes by: the installer_name value when given, else
// the file-name part (after the last backslash) of the own image path.
const char *ChooseInstallerName(const char *given, const char *imagePath);
