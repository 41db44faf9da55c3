// The active message table: every text shown to a person is read from it by
// slot. It is English until SelectLanguage picks a language, once per run,
// from a tag in the installer's name or else from the user's locale.
#pragma once

enum MessageSlot {
  kMsgAborting = 0,
  kMsgReplaceInstalled = 1,
  kMsgCancelInstallation = 2,
  kMsgSystemTooOld = 3,
  kMsgCloseClient = 4,
  kMsgContinueInBackground = 5,
  kMsgDownloading = 6,
  kMsgNoAdminPrivileges = 7,
  kMsgErrorCode = 8,
  kMsgInstallerCorrupt = 9,
  kMsgCannotCreateFiles = 10,
  kMsgNoPreviousVersion = 11,
  kMsgNoInternet = 12,
  kMsgFilesInUse = 13,
  kMsgOutOfMemoryOrDisk = 14,
  kMsgClientNotStarted = 15,
  kMsgUnknownError = 16,
  kMsgAlreadyInProgress = 17,
  kMsgInstalling = 18,
  kMsgInvalidArguments = 19,
  kMsgMinutesLeft = 20,       // format with one %d
  kMsgSecondsLeft = 21,       // format with one %d
  kMsgCaption = 22,
  kMsgUseNormalAccount = 23,
  kMsgDownloadRetryIn = 24,   // format with one %d
  kMsgInvalidMultiUserSuffix = 25,
};

// The active text of a slot (UTF-8); an empty text for a slot out of range.
const char *MessageText(int slot);

enum { kLanguageTagChars = 7, kLocaleNameBytes = 16 };

// Writes the language tag of an installer name into tag[kLanguageTagChars+1]:
// the text after the last underscore up to the first '.', cut to 7
// characters. Returns false when the name has no underscore.
bool LanguageTagOf(const char *installerName, char *tag);

// Index of the language row whose key equals key exactly, or -1.
int FindLanguageRow(const char *key);

// Asks the system for the ISO 639 language name of the user's locale into
// out[kLocaleNameBytes]; an empty text when the query fails.
typedef void (*LocaleLanguageQuery)(char *out);

// Makes the language of the installer name's tag active, else the one the
// locale names, else English. The locale is asked only when the tag decides
// nothing.
void SelectLanguageWith(const char *installerName, LocaleLanguageQuery askLocale);

// SelectLanguageWith the user default locale of the system.
void SelectLanguage(const char *installerName);
