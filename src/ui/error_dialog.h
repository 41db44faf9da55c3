// The error dialog: a failed attempt's result code put to the user as one
// message, with a Retry button where another attempt can help, and the
// download page opened after a damaged-installer error.
#pragma once
#include <stddef.h>

#include "common/result_codes.h"

struct RunProgress;

enum { kErrorDialogTextSize = 4096 };

struct ErrorDialogChoice {
  int messageSlot;
  bool offersRetry;
  bool opensDownloadPage;
};

ErrorDialogChoice ErrorDialogChoiceFor(int code);

// The code's message, "\n\n(", the active "Error code: " text, the code in
// signed decimal and ")", into out[kErrorDialogTextSize].
void ComposeErrorDialogText(int code, char out[kErrorDialogTextSize]);

// Shows the dialog for code on the calling thread and answers whether the
// user chose Retry; opens the download page afterwards when the code asks
// for it and the answer was not Retry.
bool ShowErrorDialog(int code);

// Asks the user about a failed attempt: false at once for a cancelled run
// (kResultCancelled); otherwise marks the run's report and shows the dialog on the progress
// window's thread when the window exists, else on the calling thread.
// True when the user chose Retry.
bool AskRetry(RunProgress *progress, int code);
