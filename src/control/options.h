// The one option pass: it reads the command-line arguments into the options
// of the run's record (common/installer_options.h) and the run flags, and
// decides nothing. What follows from them (the program_files hand-over, the
// run to select) is the run's (control/run_installer_steps.h).
#pragma once

#include "common/installer_options.h"
#include "common/result_codes.h"

// What the pass saw besides the options themselves: the run flags, where
// update stood, and the forwarded strings it built.
struct OptionPass {
  bool silent;
  bool webinstall;
  bool updateOntop;
  int updateAt;            // index of the update argument, -1 when none
  char *forwardArgsHead;   // the forwarded strings built by the pass
  char *forwardArgsTail;
};

// Runs the option pass over args[0..count) into options (zeroed by the
// caller) and pass. It never reads past args[count - 1]; a count of 0 or
// less means no arguments. Values are taken as they are, even when they look
// like options; an option given twice keeps its last value. The values point
// at the arguments, which must outlive the options.
void RunOptionPass(const char *const *args, int count, InstallerOptions *options, OptionPass *pass);

// 0 when the options may run. kResultInvalidArguments, with the slot of the
// message that says why in *messageSlot, when the mu suffix is not one plain
// folder name (it holds "/", "\" or ":"), oem_referrer lacks program_files,
// or noautostart lacks oem_referrer.
int ValidateOptions(const InstallerOptions &options, int *messageSlot);

// The name the installer goes by: the installer_name value when given, else
// the file-name part (after the last backslash) of the own image path.
const char *ChooseInstallerName(const char *given, const char *imagePath);
