// What the transaction's own files share: the entry list, the temporary
// names, the journal on disk and the rollback that recovery finishes. Nothing
// outside src/payload/txn includes it; the transaction's interface is
// transaction.h.
#pragma once
#include <stdint.h>

#include "common/paths.h"
#include "payload/txn/target_places.h"
#include "payload/txn/transaction.h"
#include "payload/txn/txn_journal.h"

// The transaction's files call each other as one file calls its own static
// functions: in the 32-bit installer the arguments go in registers, so that
// the split into files costs no size.
#if defined(__i386__)
#define TXN_PART __attribute__((regparm(3)))
#else
#define TXN_PART
#endif

// Appends value as "%d" writes it. The names are built by hand so that the
// installer links no printf family, which drags floating-point formatting in.
TXN_PART char *AppendSigned(char *out, int32_t value);
// "~TMP_<process id>_<tail>~" into name, the process id as "%d" writes it.
TXN_PART char *TxnTempName(const InstallTransaction *t, char name[40], const char *tail);
// The entry's name joined to the target; null on no memory.
inline char *TxnFinalPath(const InstallTransaction *t, const TxnEntry *e) { return JoinPath(t->target, e->name); }
// Appends an entry with a copy of name; null on no memory.
TXN_PART TxnEntry *TxnAppendEntry(InstallTransaction *t, const char *name, TxnState state, uint32_t index);
TXN_PART void TxnFreeEntries(InstallTransaction *t);
// Deletes a file of the installer's own under a temporary name, or
// schedules it for deletion at restart when it is held. Only a plain file
// goes: whatever else stands there (a link put there between runs) is left
// in place, because deleting a file link under Wine deletes what it points
// to, which may lie outside the target.
TXN_PART void TxnDeleteOwnFile(const InstallTransaction *t, const char *path, bool scheduleIfHeld);

// Writes the journal of the entries the commit will move.
// Returns:
//   kResultSuccess - the journal is on the disk under its name
//   kResultOutOfMemory
//   kResultWriteFailed - larger than any recovery reads, or not written
//   kResultPathConversion, kResultCreateFailed, kResultFileInUse - what
//     writeFileDurably returns
//   kResultFilesInUse - written but not moved to its name
TXN_PART int TxnWriteJournal(InstallTransaction *t);
// Takes the journal's name away through to the disk: from here on a kill
// leaves only leftovers, and the temporary files may be deleted.
TXN_PART bool TxnRetireJournal(InstallTransaction *t);

// What a recovery works from: the journal and the target's tree as listed
// before anything was moved.
struct TxnRecovery {
  const JournalContents *journal;
  const TargetPlaces *places;
};
// The rollback passes, then the journal retired and the new content
// dropped; with a recovery, the directories its journal names as created by
// the commit go too (only empty ones), before the journal is retired.
TXN_PART int TxnRollbackFrom(InstallTransaction *t, const TxnRecovery *recovery);
