#include <windows.h>

#include "common/text.h"
#include "control/command_line.h"
#include "control/elevation_win.h"
#include "control/options.h"
#include "control/run_installer.h"
#include "report/result_message.h"
#include "ui/message_box.h"
#include "ui/messages.h"

static const ElevationHandOver kSystemElevation = {IsVistaOrLaterNt, IsNotElevated,
                                                   StartElevatedCopyOfSelf};

// The running image's path in UTF-8 on the heap, or null.
static char *OwnImagePathUtf8() {
  wchar_t wide[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, wide, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return nullptr;
  char utf8[kCommandLineBytes];
  if (Utf16ToUtf8(wide, utf8, sizeof utf8) < 0) return nullptr;
  return DupString(utf8);
}

int RunInstaller(char **args, int count) {
  qn::ResetResultReport();
  OptionPass pass;
  RunOptionPass(args, count, kSystemElevation, &g_options, &pass);
  ForwardArgsHead = pass.forwardArgsHead;
  ForwardArgsTail = pass.forwardArgsTail;
  if (pass.handedOver) return 0;  // the elevated copy does the work, if it started

  int invalid = ValidateOptions(g_options);
  if (invalid) {
    // No language is selected yet, so this box is always English; it is
    // shown also when silent.
    ShowMessageBox(MessageText(kMsgInvalidArguments), kBoxErrorOk);
    return invalid;
  }

  // The image path is kept (never freed): the installer name points into it.
  const char *given = g_options.installerName;
  g_options.installerName = ChooseInstallerName(given, given ? nullptr : OwnImagePathUtf8());
  SelectLanguage(g_options.installerName);

  // The install run continues from here: preparation, then the update,
  // update-on-top, web-installer or full install run chosen from pass
  // (updateAt, updateOntop, silent, webinstall) and the payload flags.
  return 0;
}
