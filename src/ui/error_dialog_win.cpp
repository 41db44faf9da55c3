// The error dialog on Windows and AskRetry, which brings it to the progress
// window's thread when the window exists.
#include <windows.h>
#include <shellapi.h>

#include "build_config.h"
#include "common/shell32_win.h"
#include "common/text.h"
#include "ui/error_dialog.h"
#include "ui/message_box.h"
#include "ui/progress_window_win.h"

bool ShowErrorDialog(int code) {
  ErrorDialogChoice choice = ErrorDialogChoiceFor(code);
  char text[kErrorDialogTextSize];
  ComposeErrorDialogText(code, text);
  // Retry is offered only where it can help; otherwise the box has a single OK button.
  int answer = ShowMessageBox(text, choice.offersRetry ? kBoxWarningRetryCancel : kBoxWarningOk);
  // Any answer but Retry (OK, Cancel or closing the box) opens the page when the code asks for it.
  if (answer != kButtonRetry && choice.opensDownloadPage) {
    WideText page(QN_WEB_SITE "/download");
    ShellOpen(L"open", page, SW_SHOW);
  }
  return answer == kButtonRetry;
}

bool AskRetry(RunProgress *progress, int code) {
  // A cancelled run gets no dialog, and errorShown stays unset.
  if (code == kResultCancelled) return false;
  progress->report.errorShown = 1;
  HWND window = ReadyProgressWindow();
  // SendMessageW blocks until the window thread's procedure has shown the dialog and answered; a
  // nonzero answer means Retry.
  if (window) return SendMessageW(window, kErrorDialogMessage, static_cast<WPARAM>(code), 0) != 0;
  return ShowErrorDialog(code);
}
