#include "ui/error_dialog.h"

#include "common/result_codes.h"
#include "ui/messages.h"
#include "ui/status_text_format.h"

ErrorDialogChoice ErrorDialogChoiceFor(int code) {
  if (code >= kResultPayloadTruncated && code <= kResultArchiveEntry) return {kMsgInstallerCorrupt, false, true};
  switch (code) {
    case kResultNoPreviousVersion:
      return {kMsgNoPreviousVersion, false, true};
    case kResultOutOfMemory:
    case kResultWriteFailed:
      return {kMsgOutOfMemoryOrDisk, false, false};
    case kResultCreateFailed:
      return {kMsgCannotCreateFiles, true, false};
    case kResultFileInUse:
    case kResultFilesInUse:
      return {kMsgFilesInUse, true, false};
    case kResultCopyNotStarted:
      return {kMsgNoAdminPrivileges, true, false};
    case kResultClientNotStarted:
      return {kMsgClientNotStarted, false, false};
    case kResultNoConnection:
    case kResultHttpStatus:
    case kResultAddressNotOpened:
    case kResultBadBody:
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
