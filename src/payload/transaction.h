// InstallTransaction: writes a set of files into a directory all-or-nothing.
// New content of an occupied path is written under a temporary name and
// swapped in at commit, the old file moved aside first; rollback undoes it.
// Moves that fail are retried with growing pauses.
#pragma once
#include <stdint.h>

#include "payload/system_ops.h"

enum TxnState {
  kTxnWritten = 0,       // new at temp(index); old, if any, at the final path
  kTxnMovedAside = 1,    // old at temp(index + 1); new at temp(index) or gone
  kTxnSwapped = 2,       // new at the final path; old at temp(index + 1)
  kTxnDone = 3,          // nothing left to undo or clean up
  kTxnWrittenDirect = 4, // new at the final path, which was free
  kTxnSweptAside = 5     // stale file at temp(index + 1), final path free
};

struct TxnEntry {
  uint32_t index;
  char *name;  // relative, as the archive gives it
  int32_t state;
  TxnEntry *next;
};

struct InstallTransaction {
  const char *target;  // borrowed
  uint32_t nextIndex;  // advances by 2 per written or moved-aside file
  uint32_t processId;
  uint8_t rolledBack;
  TxnEntry *entries;
  TxnEntry **tail;  // the link the next entry goes into
  const SystemOps *ops;
};

// Retry schedule of commit and rollback: after a failed pass, give up once
// five pauses have followed each other without progress; otherwise pause
// 100 * 2^k ms, k counting the passes without progress since the last one
// that moved something.
const int kTxnMaxIdlePasses = 5;
const uint32_t kTxnBasePauseMs = 100;

void TxnBegin(InstallTransaction *t, const char *target, const SystemOps *ops = NativeSystemOps());
// "~TMP_<process id>_<number>~" joined to the target; null on no memory.
char *TxnTempPath(const InstallTransaction *t, uint32_t number);
// Deletes every leftover "~TMP" file in the target directory.
void SweepTempLeftovers(InstallTransaction *t);
// 0, 10, 11 (no memory), 12, 13 or 14.
int WriteEntry(InstallTransaction *t, const char *name, const void *data, uint32_t size);
// Records a file that is already in place (kept as it is); 0 or 11.
int TxnRecordInPlace(InstallTransaction *t, const char *name);
// Moves every file below the relative directory that no entry names out of
// the way; 0 or 18 (11 on no memory).
int SweepDataDirectory(InstallTransaction *t, const char *relativeDirectory);
int TxnCommit(InstallTransaction *t);    // 0, 18 or 27
int TxnRollback(InstallTransaction *t);  // 0 or 18
void TxnDiscard(InstallTransaction *t);  // rollback, then free every entry

// True when two relative names denote the same file as Windows opens them:
// letters compared without case over Unicode, "\" read as "/".
bool SameRelativeName(const char *a, const char *b);
// An ASCII character as such names are compared: letters lowered, "\" made
// "/".
char FoldNameChar(char c);
