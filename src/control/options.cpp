#include "control/options.h"

#include <stdlib.h>
#include <string.h>

#include "common/text.h"
#include "control/command_line.h"
#include "ui/messages.h"

// Appends one item, a blank and the argument in double quotes, without any
// escaping. A failed allocation leaves the string absent.
static void AppendForwarded(char **forwarded, const char *arg) {
  char *longer = ConcatStrings(4, *forwarded, " \"", arg, "\"");
  free(*forwarded);
  *forwarded = longer;
}

void RunOptionPass(const char *const *args, int count, InstallerOptions *options, OptionPass *pass) {
  memset(pass, 0, sizeof *pass);
  pass->updateAt = -1;
  int i = 0;
  while (i < count) {
    const char *a = args[i];
    const bool hasValue = count - i >= 2;
    const char *value = hasValue ? args[i + 1] : nullptr;
    if (hasValue && MatchOption(a, "uid")) {
      options->uidGiven = value;
      i += 2;
    } else if (hasValue && MatchOption(a, "url")) {
      options->urlOverride = value;
      i += 2;
    } else if (hasValue && MatchOption(a, "mu")) {
      options->multiUserSuffix = value;
      AppendForwarded(&pass->forwardArgsHead, a);
      AppendForwarded(&pass->forwardArgsHead, value);
      i += 2;
    } else if (MatchOption(a, "portable")) {
      options->portable = true;
      AppendForwarded(&pass->forwardArgsHead, a);
      i += 1;
    } else if (hasValue && MatchOption(a, "installer_name")) {
      options->installerName = value;
      AppendForwarded(&pass->forwardArgsTail, a);
      AppendForwarded(&pass->forwardArgsTail, value);
      i += 2;
    } else if (MatchOption(a, "update")) {
      pass->updateAt = i;  // the update run decides what follows
      return;
    } else if (MatchOption(a, "update_ontop")) {
      pass->updateOntop = true;
      i += 1;
    } else if (MatchOption(a, "webinstall")) {
      pass->webinstall = true;
      i += 1;
    } else if (MatchOption(a, "silent")) {
      pass->silent = true;
      i += 1;
    } else if (MatchOption(a, "program_files")) {
      options->programFiles = true;
      i += 1;
    } else if (hasValue && MatchOption(a, "oem_referrer")) {
      // Standing last it has no value; like the other value options it is
      // then forwarded as an unknown word.
      options->oemReferrer = value;
      i += 2;
    } else if (MatchOption(a, "noautostart")) {
      options->noAutostart = true;
      i += 1;
    } else {
      AppendForwarded(&pass->forwardArgsTail, a);
      i += 1;
    }
  }
}

// The suffix names one folder beside the others: a separator or a drive or
// stream colon in it would move the install directory, and the sweep of its
// "data" with it, anywhere.
static bool IsPlainFolderSuffix(const char *suffix) { return strpbrk(suffix, "/\\:") == nullptr; }

int ValidateOptions(const InstallerOptions &options, int *messageSlot) {
  if (options.multiUserSuffix && !IsPlainFolderSuffix(options.multiUserSuffix)) {
    *messageSlot = kMsgInvalidMultiUserSuffix;
    return kResultInvalidArguments;
  }
  if ((options.oemReferrer && !options.programFiles) || (options.noAutostart && !options.oemReferrer)) {
    *messageSlot = kMsgInvalidArguments;
    return kResultInvalidArguments;
  }
  return 0;
}

const char *ChooseInstallerName(const char *given, const char *imagePath) {
  if (given) return given;
  if (!imagePath) return "";
  const char *slash = strrchr(imagePath, '\\');
  return slash ? slash + 1 : imagePath;
}
