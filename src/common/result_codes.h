// Result codes: one integer space for every operation of the installer that
// can fail, 0 for success. A code is passed up unchanged and becomes the
// process exit code, the contract with whoever started the installer (a
// user's shell, the running client, a web installer, an elevated copy of
// itself). Numbers appear here only: everything else names them. A retired
// value stays as a comment so that it is never given a new meaning.
#pragma once

// Which message the error dialog puts a failed attempt's code to the user
// with; the dialog itself says which of them offer Retry and the download
// page.
enum ResultDialog {
  kDialogUnknownError,  // every code without a message of its own
  kDialogInstallerCorrupt,
  kDialogNoPreviousVersion,
  kDialogNoMemoryOrDisk,
  kDialogCannotCreateFiles,
  kDialogFilesInUse,
  kDialogNoAdminPrivileges,
  kDialogClientNotStarted,
  kDialogNoInternet,
};

// Every code once, one row each: its name, its number, the error dialog's
// message for it, and its meaning in one line of English. The meaning is
// what the release tool's field reports print; the installer never shows
// it (its dialog speaks the user's language).
#define QN_RESULT_CODES(X)                                                                                             \
  /* also: the elevation hand-over was made; an update found the update-failed mutex */                                \
  X(kResultSuccess, 0, kDialogUnknownError, "success")                                                                 \
                                                                                                                       \
  /* ---- Install and extraction (1 to 19) ---- */                                                                     \
  X(kResultPayloadTruncated, 1, kDialogInstallerCorrupt,                                                               \
    "damaged installer: the payload, its archive or an archive field ends early (also: no payload)")                   \
  X(kResultPayloadDigest, 2, kDialogInstallerCorrupt, "damaged installer: the payload does not match its digest")      \
  X(kResultPayloadUndecodable, 3, kDialogInstallerCorrupt,                                                             \
    "damaged installer: the LZMA stream or a delta patch header cannot be decoded")                                    \
  X(kResultPayloadFormat, 4, kDialogInstallerCorrupt,                                                                  \
    "damaged installer: unknown filter, archive type or patch (web installer: no download address)")                   \
  X(kResultDeltaNotApplied, 5, kDialogInstallerCorrupt,                                                                \
    "damaged installer: the delta patch does not fit the previous archive")                                            \
  X(kResultDeltaDigest, 6, kDialogInstallerCorrupt,                                                                    \
    "damaged installer: the patched archive does not match its digest")                                                \
  X(kResultOldFileList, 7, kDialogInstallerCorrupt,                                                                    \
    "damaged installer: the delta's list of previous files is malformed or names an unsafe file")                      \
  X(kResultArchiveEntry, 8, kDialogInstallerCorrupt,                                                                   \
    "damaged installer: an archive entry is malformed, unsafe, or names a file twice")                                 \
  X(kResultNoPreviousVersion, 9, kDialogNoPreviousVersion, "no usable previous version for the delta update")          \
  X(kResultPathConversion, 10, kDialogUnknownError, "converting a path for a file operation failed")                   \
  X(kResultOutOfMemory, 11, kDialogNoMemoryOrDisk, "out of memory")                                                    \
  X(kResultWriteFailed, 12, kDialogNoMemoryOrDisk, "writing a file failed")                                            \
  X(kResultCreateFailed, 13, kDialogCannotCreateFiles, "creating a file failed")                                       \
  X(kResultFileInUse, 14, kDialogFilesInUse, "a file to replace is in use by another process (sharing violation)")     \
  X(kResultCopyEndedAbnormally, 15, kDialogUnknownError,                                                               \
    "the elevated update copy ended with a code outside 1000 to 1100")                                                 \
  X(kResultCopyNotStarted, 16, kDialogNoAdminPrivileges, "the elevated update copy was not started")                   \
  X(kResultClientNotStarted, 17, kDialogClientNotStarted, "starting the client after install or update failed")        \
  X(kResultFilesInUse, 18, kDialogFilesInUse, "files in use while the transaction moves them")                         \
  X(kResultCancelled, 19, kDialogUnknownError, "cancelled by the user")                                                \
                                                                                                                       \
  /* ---- Checks before a run (20 to 28) ---- */                                                                       \
  X(kResultInteractiveRunActive, 20, kDialogUnknownError, "another interactive installer run is active")               \
  X(kResultUpdateInProgress, 21, kDialogUnknownError, "an update is in progress")                                      \
  X(kResultSystemTooOld, 22, kDialogUnknownError, "the system is older than Windows XP with Service Pack 2")           \
  X(kResultElevatedPerUser, 23, kDialogUnknownError,                                                                   \
    "a per-user install was started with an elevated administrator token")                                             \
  /* 24: retired, never returned */                                                                                    \
  X(kResultReplaceDeclined, 25, kDialogUnknownError,                                                                   \
    "the user kept an installed client of the same or a newer version")                                                \
  X(kResultClientRunning, 26, kDialogUnknownError, "the client is running and was not closed")                         \
  X(kResultCommitAfterRollback, 27, kDialogUnknownError,                                                               \
    "the transaction was committed after a rollback (never an exit code)")                                             \
  X(kResultInvalidArguments, 28, kDialogUnknownError, "invalid arguments")                                             \
                                                                                                                       \
  /* ---- An install that went through with a notice (29) ---- */                                                      \
  /* the files are in place; the run ends as after success, with this code */                                          \
  X(kResultJournalSetAside, 29, kDialogUnknownError,                                                                   \
    "installed; an interrupted earlier update could not be undone: its files are kept aside in the folder")            \
                                                                                                                       \
  /* ---- Web install (50 to 55) ---- */                                                                               \
  X(kResultNoConnection, 50, kDialogNoInternet, "download failed: no Internet handle or a read failed")                \
  X(kResultHttpStatus, 51, kDialogNoInternet, "download failed: the server answered other than 200")                   \
  X(kResultAddressNotOpened, 52, kDialogNoInternet, "download failed: the address cannot be opened")                   \
  X(kResultInstallerNotStarted, 53, kDialogUnknownError,                                                               \
    "starting the downloaded installer failed (also: its signature did not verify)")                                   \
  X(kResultBadBody, 54, kDialogNoInternet,                                                                             \
    "download failed: the body is not an executable or not of its announced length")                                   \
  X(kResultDownloadedInstallerFailed, 55, kDialogUnknownError,                                                         \
    "the downloaded installer ran and ended with a nonzero exit code")

#define QN_RESULT_ENUMERATOR(name, value, dialog, meaning) name = value,
enum ResultCode {
  QN_RESULT_CODES(QN_RESULT_ENUMERATOR)

  // ---- Update runs (1000 and up) ----
  // An elevated update copy and an update-on-top run end with 1000 plus the
  // code of the rows above (1000 is success); the parent of an elevated copy
  // maps the codes from 1000 to 1100 back to their row.
  kResultUpdateBase = 1000,
  kResultUpdateLast = 1100,
};
#undef QN_RESULT_ENUMERATOR

// Whether a result leaves the new files in place: success, or success with
// the notice that an earlier interrupted update was set aside. The run goes
// on after either (registration, the client's start) and ends with it.
constexpr bool FilesInstalled(int result) { return result == kResultSuccess || result == kResultJournalSetAside; }

// The exit code of an elevated update copy or an update-on-top run whose
// own result is result.
constexpr int UpdateRunExitCode(int result) { return kResultUpdateBase + result; }

// The error dialog's message for code (kDialogUnknownError for a code
// without a row of its own, 0 and negative values included).
constexpr ResultDialog ResultDialogFor(int code) {
  switch (code) {
#define QN_RESULT_DIALOG(name, value, dialog, meaning) \
  case name:                                           \
    return dialog;
    QN_RESULT_CODES(QN_RESULT_DIALOG)
#undef QN_RESULT_DIALOG
    default:
      return kDialogUnknownError;
  }
}
