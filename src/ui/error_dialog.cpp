#include "ui/error_dialog.h"

#include "ui/messages.h"
#include "ui/status_text_format.h"

ErrorDialogChoice ErrorDialogChoiceFor(int code) {
  if (code >= 1 && code <= 8) return {kMsgInstallerCorrupt, false, true};
  switch (code) {
    case 9:
      return {kMsgNoPreviousVersion, false, true};
    case 11:
    case 12:
      return {kMsgOutOfMemoryOrDisk, false, false};
    case 13:
      return {kMsgCannotCreateFiles, true, false};
    case 14:
    case 18:
      return {kMsgFilesInUse, true, false};
    case 16:
      return {kMsgNoAdminPrivileges, true, false};
    case 17:
      return {kMsgClientNotStarted, false, false};
    case 50:
    case 51:
    case 52:
    case 54:
      return {kMsgNoInternet, true, false};
    default:
      return {kMsgUnknownError, true, false};
  }
}

void ComposeErrorDialogText(int code, char out[kErrorDialogTextSize]) {
  BoundedText text = StartBoundedText(out, kErrorDialogTextSize);
  AppendText(&text, MessageText(ErrorDialogChoiceFor(code).messageSlot));
  AppendText(&text, "\n\n(");
  AppendText(&text, MessageText(kMsgErrorCode));
  AppendFormattedNumber(&text, "%d)", code);
}
