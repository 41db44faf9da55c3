// Message boxes: every question and error the installer puts to a person.
#pragma once

// Message-box types used by the installer (the system's type flags).
enum MessageBoxType {
  kBoxErrorOk = 16,             // OK, error icon
  kBoxInformationOk = 64,       // OK, information icon
  kBoxQuestionOkCancel = 33,    // OK and Cancel, question icon
  kBoxQuestionCancelDefault = 289,  // as 33 with Cancel the default button
  kBoxWarningYesNoDefaultNo = 308,  // Yes and No, exclamation icon, No default
  kBoxWarningOk = 48,           // OK, exclamation icon
  kBoxWarningRetryCancel = 53,  // Retry and Cancel, exclamation icon
};

// Button identifiers that close a box.
enum { kButtonOk = 1, kButtonCancel = 2, kButtonRetry = 4, kButtonYes = 6, kButtonNo = 7 };

// Shows the UTF-8 text with the active caption (slot 22), owned by the
// calling thread's active window, and returns the button that closed it.
// Blocks the calling thread until then; may be called from any thread.
int ShowMessageBox(const char *text, unsigned type);
