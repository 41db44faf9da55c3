// InstallTransaction: writes a set of files into a directory all-or-nothing,
// also across a kill or a power cut. New content is written and flushed under
// a temporary name and swapped in at commit, the old file moved aside first;
// rollback undoes it. Before the first commit move a journal goes to disk, so
// that the next extraction can finish the rollback of a commit that never
// ended. Moves that fail are retried with growing pauses.
//
// On disk, temp(n) is "~TMP_<process id>_<n>~" in the target; each written or
// stale entry owns temp(index) and temp(index + 1).
//
//   state       on disk                                  recovery (journal present)
//   Written     new at temp(index), old at final path    nothing to undo; temp(index) deleted
//   MovedAside  old at temp(index + 1), final path free  old moved back
//   Swapped     new at final path, old at temp(index+1)  new back to temp(index), old back
//   Stale       stale file at final path                 nothing to undo
//   SweptAside  stale file at temp(index + 1)            moved back
//   Done        nothing of the entry's left to undo      -
//
// The commit writes the journal (temporary name, flush, move through to the
// disk) before its first move; from then on a kill leaves one of the states
// above for each entry, and recovery reads them from the disk, checking each
// file against the journal before it moves it. Once every entry is in place
// the journal is retired (renamed to a "~TMP" leftover): the commit is
// decided, and the files moved aside are deleted or left to the next sweep.
#pragma once
#include <stdint.h>

#include "payload/format/digest160.h"
#include "payload/txn/install_manifest.h"
#include "payload/txn/system_ops.h"

enum class TxnState : uint8_t { kWritten, kMovedAside, kSwapped, kStale, kSweptAside, kDone };

struct TxnEntry {
  uint32_t index;
  char *name;  // relative, as the archive gives it
  TxnState state;
  uint32_t size;                // of the new content, when written
  uint8_t digest[kDigestSize];  // of the new content, when written
  TxnEntry *next;
};

struct InstallTransaction {
  const char *target;  // borrowed
  uint32_t nextIndex;  // advances by 2 per written or moved-aside file
  // The first number of the temporary names: the process id with random
  // bits mixed in, so that no earlier run can have planted anything at them.
  uint32_t processId;
  uint8_t rolledBack;
  TxnEntry *entries;
  TxnEntry **tail;  // the link the next entry goes into
  const SystemOps *ops;
  uint8_t journalWritten;  // the journal is on disk: rollback must end by retiring it
  uint32_t journalAttempt;  // which name the journal was written under (see JournalTempPath)
  // In a folder the user shares (a portable install), what the install
  // there wrote, and the sweeps remove nothing else; null in a folder the
  // installer made for the client. Borrowed.
  const InstalledFiles *shared;
};

// How many names a file of the run tries before it gives up with 13: every
// one it meets taken (by a file or link it did not make) costs one.
const uint32_t kTxnNameAttempts = 64;

// Retry schedule of commit and rollback: after a failed pass, give up once
// five pauses have followed each other without progress; otherwise pause
// 100 * 2^k ms, k counting the passes without progress since the last one
// that moved something.
const int kTxnMaxIdlePasses = 5;
const uint32_t kTxnBasePauseMs = 100;

void TxnBegin(InstallTransaction *t, const char *target, const SystemOps *ops);
// Finishes the rollback of a transaction that a kill or power cut stopped in
// its commit, from its journal in the target directory; nothing to do when
// there is none. A journal that is not whole is dropped, as the leftover
// sweep would; one that is no regular file or larger than any the commit
// writes is set aside untouched. A journal that cannot be applied (an old
// file waits aside while its place holds a file that is not the new
// content, a first-format journal whose files cannot be told apart, a link
// at a name it moves or on the way to one) is set aside with the files at
// its temporary names, under names no sweep removes
// ("~journal_set_aside_<pid>_<n>~" and "..._<n>_<number>~"), and nothing
// else it names is touched.
// Returns: kResultSuccess; kResultJournalSetAside when a journal was set
// aside so; kResultFilesInUse when files could not be moved back now (the
// journal stays for the next try and nothing may sweep the temporary
// files); kResultOutOfMemory.
// ExtractPayload runs it first of all, before anything reads the installed
// files; no other part of the installer does.
int TxnRecover(const char *target, const SystemOps *ops);
// Whether a commit into the target was stopped and waits for its recovery:
// the journal's name is taken. Files read there now may be half of two
// versions.
bool TxnCommitPending(const char *target, const SystemOps *ops);
// "~TMP_<process id>_<number>~" joined to the target; null on no memory.
char *TxnTempPath(const InstallTransaction *t, uint32_t number);
// Deletes every leftover "~TMP" file in the target directory; in a shared
// folder only those named "~TMP_...~" whose content is a journal or a file
// the install there wrote.
void SweepTempLeftovers(InstallTransaction *t);
// Writes the new content to temp(index), flushed, always: nothing in the
// directory changes before the commit. The file is made new: where anything
// already stands at temp(index) or temp(index + 1), the entry takes the
// next pair of numbers.
// Returns: kResultSuccess, kResultPathConversion (also when the final path
// would not convert), kResultOutOfMemory, or a failure of createFileDurably
// (kResultWriteFailed, kResultCreateFailed, kResultFileInUse).
int WriteEntry(InstallTransaction *t, const char *name, const void *data, uint32_t size);
// Records a file that is already in place (kept as it is).
// Returns: kResultSuccess or kResultOutOfMemory.
int TxnRecordInPlace(InstallTransaction *t, const char *name);
// Records a file to be removed at commit (moved aside, deleted with the
// commit).
// Returns: kResultSuccess or kResultOutOfMemory.
int TxnRecordStale(InstallTransaction *t, const char *name);
// Records every file below the relative directory that no entry names as
// stale (in a shared folder: that the install there wrote). A file whose
// name the journal cannot hold is left where it is: a crash could not bring
// it back.
// Returns: kResultSuccess or kResultOutOfMemory.
int SweepDataDirectory(InstallTransaction *t, const char *relativeDirectory);
// Writes the journal, then moves every entry into place.
// Returns:
//   kResultSuccess
//   kResultFilesInUse - a file stayed in use through every pass, or the
//     journal could not be moved to its name or retired
//   kResultArchiveEntry - a link stands at the target or on the way of an
//     entry
//   kResultCreateFailed - a file stands where an entry needs a directory
//   kResultOutOfMemory
//   kResultCommitAfterRollback - the transaction was rolled back
//   kResultPathConversion, kResultWriteFailed, kResultCreateFailed,
//   kResultFileInUse - the journal cannot be written
// Nothing is undone on failure: the caller rolls back.
int TxnCommit(InstallTransaction *t);
// Undoes the commit's moves and drops the new content.
// Returns:
//   kResultSuccess
//   kResultFilesInUse - a file could not be moved back, or the journal not
//     retired
//   kResultArchiveEntry - a link now stands on the way of a file to move
//     back (it is left as it is)
int TxnRollback(InstallTransaction *t);
void TxnDiscard(InstallTransaction *t);  // rollback, then free every entry
