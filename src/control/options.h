// The one option pass that fills the options of the run's record
// (common/installer_options.h) from the command-line arguments.
#pragma once

#include "common/installer_options.h"
#include "common/result_codes.h"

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
