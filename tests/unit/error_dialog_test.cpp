/*
 * Checks how result codes map to a dialog choice (message slot, retry offer, download-page link)
 * and the dialog text composed from that choice, in English and in French. The French checks build
 * their expected text from the French language row, so they do not restate any translation.
 * Language selection is global state, so the test ends by selecting the plain English installer
 * name again.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/error_dialog.h"
#include "ui/message_tables.h"
#include "ui/messages.h"

namespace {

// Locale query stub that reports an empty locale name, so only the tag in the installer's file
// name can pick a language.
void NoLocale(char *out) { out[0] = 0; }

// Composes into a buffer of kErrorDialogTextSize bytes and copies it into a string, so each check
// compares the whole text at once.
std::string DialogText(int code) {
  char out[kErrorDialogTextSize];
  ComposeErrorDialogText(code, out);
  return out;
}

}  // namespace

// Each case covers an inclusive range of codes, and together the ranges cover every code from -5
// to 1100 without a gap. A change to any single code therefore fails with that code printed.
TEST(ErrorDialog, ChoiceForEveryCode) {
  struct Case {
    int first, last;
    int slot;
    bool retry, page;
  } cases[] = {
      {1, 8, kMsgInstallerCorrupt, false, true},
      {9, 9, kMsgNoPreviousVersion, false, true},
      {10, 10, kMsgUnknownError, true, false},
      {11, 12, kMsgOutOfMemoryOrDisk, false, false},
      {13, 13, kMsgCannotCreateFiles, true, false},
      {14, 14, kMsgFilesInUse, true, false},
      {15, 15, kMsgUnknownError, true, false},
      {16, 16, kMsgNoAdminPrivileges, true, false},
      {17, 17, kMsgClientNotStarted, false, false},
      {18, 18, kMsgFilesInUse, true, false},
      {19, 49, kMsgUnknownError, true, false},
      {50, 52, kMsgNoInternet, true, false},
      {53, 53, kMsgUnknownError, true, false},
      {54, 54, kMsgNoInternet, true, false},
      {55, 1100, kMsgUnknownError, true, false},
      {-5, 0, kMsgUnknownError, true, false},
  };
  for (const Case &c : cases) {
    // The loop is inclusive and checks each code on its own, 1106 codes in all.
    for (int code = c.first; code <= c.last; code++) {
      ErrorDialogChoice choice = ErrorDialogChoiceFor(code);
      EXPECT_EQ(choice.messageSlot, c.slot) << code;
      EXPECT_EQ(choice.offersRetry, c.retry) << code;
      EXPECT_EQ(choice.opensDownloadPage, c.page) << code;
    }
  }
}

// Each expected text is the message, a blank line, then the label and the code. Slot 11's English
// text already ends in two newlines, which is why four appear in a row. The lowest int is written
// as -2147483647 - 1 so that the expression stays an int, and it must print in full.
TEST(ErrorDialog, TextCarriesTheLocalisedCode) {
  SelectLanguageWith("QuarnelSetup.exe", NoLocale);
  struct Case {
    int code;
    const char *text;
  } cases[] = {
      {5, "The installer is corrupt. Please download it from the web site again and retry.\n\n(Error code: 5)"},
      {9, "The previous version of Quarnel was not found. The delta update can not be applied.\n\n(Error code: 9)"},
      {11,
       "The computer has not enough free memory and disk space. Please close some programs and delete some "
       "files from the disk and retry.\n\n\n\n(Error code: 11)"},
      {17, "Quarnel could not be started.\n\n(Error code: 17)"},
      {-1, "The installer encountered an unknown error.\n\n(Error code: -1)"},
      {-2147483647 - 1, "The installer encountered an unknown error.\n\n(Error code: -2147483648)"},
  };
  for (const Case &c : cases) EXPECT_EQ(DialogText(c.code), c.text);

  // The row is looked up rather than indexed by a fixed number, and the expected text is built
  // from the same slots the composer uses.
  int row = FindLanguageRow("fr");
  ASSERT_GE(row, 0);
  const char *const *fr = kLanguageRows[row].texts;
  SelectLanguageWith("QuarnelSetup_fr.exe", NoLocale);
  EXPECT_EQ(DialogText(12), std::string(fr[kMsgOutOfMemoryOrDisk]) + "\n\n(" + fr[kMsgErrorCode] + "12)");
  EXPECT_EQ(DialogText(54), std::string(fr[kMsgNoInternet]) + "\n\n(" + fr[kMsgErrorCode] + "54)");
  // Restores the English table so that later tests start from the default language.
  SelectLanguageWith("QuarnelSetup.exe", NoLocale);
}
