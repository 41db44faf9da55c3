// Result codes: one integer space for every operation of the installer that
// can fail, 0 for success. A code is passed up unchanged and becomes the
// process exit code, the contract with whoever started the installer (a
// user's shell, the running client, a web installer, an elevated copy of
// itself); the error dialog picks its message by it. Numbers appear here
// only: everything else names them. A retired value stays as a comment so
// that it is never given a new meaning.
#pragma once

enum ResultCode {
  kResultSuccess = 0,  // also: the elevation hand-over was made; an update found the update-failed mutex

  // ---- Install and extraction (1 to 19) ----
  kResultPayloadTruncated = 1,      // the payload, its archive or an archive field ends early (also: no payload)
  kResultPayloadDigest = 2,         // the payload body does not match its digest
  kResultPayloadUndecodable = 3,    // the LZMA stream or a delta patch header cannot be decoded
  kResultPayloadFormat = 4,         // unknown filter, archive type or patch; a web installer without an address
  kResultDeltaNotApplied = 5,       // the delta patch does not fit the previous archive
  kResultDeltaDigest = 6,           // the patched archive does not match its digest
  kResultOldFileList = 7,           // the delta's list of previous files is malformed or names an unsafe file
  kResultArchiveEntry = 8,          // an archive entry is malformed, unsafe, or names a file twice
  kResultNoPreviousVersion = 9,     // a delta update found no usable previous version
  kResultPathConversion = 10,       // converting a path for a file operation failed
  kResultOutOfMemory = 11,          // out of memory
  kResultWriteFailed = 12,          // writing a file failed
  kResultCreateFailed = 13,         // creating a file failed
  kResultFileInUse = 14,            // a file to replace is in use by another process (sharing violation)
  kResultCopyEndedAbnormally = 15,  // the elevated update copy ended with a code outside 1000 to 1100
  kResultCopyNotStarted = 16,       // the elevated update copy was not started
  kResultClientNotStarted = 17,     // starting the client after install or update failed
  kResultFilesInUse = 18,           // files in use while the transaction moves them (same class as 14)
  kResultCancelled = 19,            // cancelled by the user

  // ---- Checks before a run (20 to 28) ----
  kResultInteractiveRunActive = 20,  // another interactive installer run is active
  kResultUpdateInProgress = 21,      // an update is in progress
  kResultSystemTooOld = 22,          // the system is older than Windows XP with Service Pack 2
  kResultElevatedPerUser = 23,       // a per-user install was started with an elevated administrator token
  // 24: retired, never returned
  kResultReplaceDeclined = 25,      // the user kept an installed client of the same or a newer version
  kResultClientRunning = 26,        // the client is running and was not closed
  kResultCommitAfterRollback = 27,  // the transaction was committed after a rollback; never an exit code
  kResultInvalidArguments = 28,     // invalid arguments

  // ---- Web install (50 to 55) ----
  kResultNoConnection = 50,         // no Internet handle, or reading the body failed
  kResultHttpStatus = 51,           // the server answered other than 200
  kResultAddressNotOpened = 52,     // the download address cannot be opened
  kResultInstallerNotStarted = 53,  // starting the downloaded installer failed (also: its signature did not verify)
  kResultBadBody = 54,              // the body is not an executable or ends before its announced length
  kResultDownloadedInstallerFailed = 55,  // the downloaded installer ran and ended with a nonzero exit code

  // ---- Update runs (1000 and up) ----
  // An elevated update copy and an update-on-top run end with 1000 plus the
  // code of the rows above (1000 is success); the parent of an elevated copy
  // maps the codes from 1000 to 1100 back to their row.
  kResultUpdateBase = 1000,
  kResultUpdateLast = 1100,
};

// The exit code of an elevated update copy or an update-on-top run whose
// own result is result.
constexpr int UpdateRunExitCode(int result) { return kResultUpdateBase + result; }
