// The commit's journal on disk: written whole before the first move,
// retired once every entry is in place or back.
#include <stdlib.h>

#include "common/paths.h"
#include "common/result_codes.h"
#include "payload/format/grow_buffer.h"
#include "payload/txn/transaction_parts.h"
#include "payload/txn/txn_journal.h"

static char *JournalPath(const InstallTransaction *t) { return JoinPath(t->target, kTxnJournalName); }

// The name the journal is written under and retired to; a "~TMP" leftover.
static char *JournalTempPath(const InstallTransaction *t) {
  char name[40];
  return JoinPath(t->target, TxnTempName(t, name, "journal"));
}

struct DirectoryScan {
  const InstallTransaction *t;
  JournalWriter *w;
  bool ok;
};

static void ListMissingDirectory(const char *relative, void *ctx) {
  DirectoryScan *scan = static_cast<DirectoryScan *>(ctx);
  if (!scan->ok || JournalHasDirectory(scan->w, relative)) return;
  char *path = JoinPath(scan->t->target, relative);
  if (!path) {
    scan->ok = false;
    return;
  }
  if (!scan->t->ops->pathExists(path)) scan->ok = JournalAddDirectory(scan->w, relative);
  free(path);
}

// The entries the commit will move, and the directories it will create for
// them (shallowest first).
static bool DescribeCommit(const InstallTransaction *t, JournalWriter *w) {
  DirectoryScan scan = {t, w, true};
  for (const TxnEntry *e = t->entries; e && scan.ok; e = e->next) {
    if (e->state == TxnState::kWritten) {
      char *final = TxnFinalPath(t, e);
      uint64_t size;
      scan.ok = final && JournalAddSwap(w, e->index, e->name, t->ops->pathKind(final, &size) != kPathMissing,
                                        e->size, e->digest);
      free(final);
      ForEachParentDirectory("", e->name, false, ListMissingDirectory, &scan);
    } else if (e->state == TxnState::kStale) {
      scan.ok = JournalAddSwept(w, e->index, e->name);
    }
  }
  return scan.ok;
}

// Written under a temporary name, flushed, then moved into place through to
// the disk: the journal's name only ever holds a whole journal, and it is on
// the disk before any file of the target is moved.
int TxnWriteJournal(InstallTransaction *t) {
  JournalWriter w;
  JournalInit(&w);
  GrowBuffer bytes;
  GrowInit(&bytes);
  char *temp = JournalTempPath(t);
  char *journal = JournalPath(t);
  int result = kResultOutOfMemory;
  if (temp && journal && DescribeCommit(t, &w) && JournalFinish(&w, t->processId, &bytes)) {
    // Recovery reads no larger journal: one it could not read must not be
    // relied on.
    result = bytes.size > kMaxJournalSize ? kResultWriteFailed : t->ops->writeFileDurably(temp, bytes.data, bytes.size);
    if (result == 0 && !t->ops->moveFileDurably(temp, journal)) {
      t->ops->deleteFile(temp);
      result = kResultFilesInUse;
    }
  }
  if (result == 0) t->journalWritten = 1;
  free(temp);
  free(journal);
  GrowRelease(&bytes);
  JournalRelease(&w);
  return result;
}

bool TxnRetireJournal(InstallTransaction *t) {
  char *journal = JournalPath(t);
  char *temp = JournalTempPath(t);
  bool retired = journal && temp && t->ops->moveFileDurably(journal, temp);
  if (retired) {
    t->ops->deleteFile(temp);
    t->journalWritten = 0;
  }
  free(journal);
  free(temp);
  return retired;
}
