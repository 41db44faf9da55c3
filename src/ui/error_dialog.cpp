/*
 * Turns a failed attempt's result code into the dialog's choice and text: the code picks one
 * ResultDialog entry from a fixed table, which gives the message slot, whether Retry is offered
 * and whether the download page opens. The text then appends the error-code label and the number.
 */
#include "ui/error_dialog.h"

#include "common/result_codes.h"
#include "ui/messages.h"
#include "ui/status_text_format.h"

ErrorDialogChoice ErrorDialogChoiceFor(int code) {
  // By ResultDialog: the message, whether Retry can help, whether the
  // download page opens after the answer.
  static const ErrorDialogChoice kChoices[] = {
      {kMsgUnknownError, true, false},        // kDialogUnknownError
      {kMsgInstallerCorrupt, false, true},    // kDialogInstallerCorrupt
      {kMsgNoPreviousVersion, false, true},   // kDialogNoPreviousVersion
      {kMsgOutOfMemoryOrDisk, false, false},  // kDialogNoMemoryOrDisk
      {kMsgCannotCreateFiles, true, false},   // kDialogCannotCreateFiles
      {kMsgFilesInUse, true, false},          // kDialogFilesInUse
      {kMsgNoAdminPrivileges, true, false},   // kDialogNoAdminPrivileges
      {kMsgClientNotStarted, false, false},   // kDialogClientNotStarted
      {kMsgNoInternet, true, false},          // kDialogNoInternet
  };
  // The table has exactly one entry per ResultDialog value, so adding a value without a row stops
  // the build.
  static_assert(sizeof kChoices / sizeof kChoices[0] == kDialogNoInternet + 1, "one choice per ResultDialog");
  return kChoices[ResultDialogFor(code)];
}

void ComposeErrorDialogText(int code, char out[kErrorDialogTextSize]) {
  BoundedText text = StartBoundedText(out, kErrorDialogTextSize);
  AppendText(&text, MessageText(ErrorDialogChoiceFor(code).messageSlot));
  AppendText(&text, "\n\n(");
  AppendText(&text, MessageText(kMsgErrorCode));
  // The code is formatted with "%d", so a code of -5 ends the text with "(Error code: -5)" when
  // the label is English.
  AppendFormattedNumber(&text, "%d)", code);
}
