// The commit and rollback passes over the entries, retried with growing
// pauses while files are in use.
#include <stdlib.h>
#include <string.h>

#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "payload/txn/target_places.h"
#include "payload/txn/transaction_parts.h"
#include "payload/txn/txn_journal.h"

// One pass: returns 0 when done, else the failure; *progress tells whether
// any entry changed state. lastPass is set on the final allowed pass.
typedef int (*TxnPass)(InstallTransaction *t, bool lastPass, bool *progress);

static int RunPasses(InstallTransaction *t, TxnPass pass) {
  int idle = 0;
  for (;;) {
    bool progress = false;
    int result = pass(t, idle == kTxnMaxIdlePasses, &progress);
    if (result == 0 || result == kResultArchiveEntry) return result;  // a link in the way: no pause mends it
    if (idle + 1 > kTxnMaxIdlePasses) return result;
    idle = progress ? 0 : idle + 1;
    t->ops->sleepMs(kTxnBasePauseMs << idle);
  }
}

// Moves a file out of the way to temp(index + 1). A file that is not there
// (it vanished meanwhile) has nothing to move: true, *moved false.
static int MoveAside(InstallTransaction *t, const char *final, const char *aside, bool *moved) {
  *moved = t->ops->moveFileDurably(final, aside);
  return *moved || !t->ops->pathExists(final) ? 0 : kResultFilesInUse;
}

// Whether a file stands where the entry needs a directory (an entry
// "x.txt/y.txt" over an installed file "x.txt"): its nearest existing
// ancestor inside the target is not a directory but a file. No pass can
// mend that, and it is a file that cannot be created, not one in use.
static bool FileBlocksParent(const InstallTransaction *t, const char *final) {
  char *dir = DupString(final);
  if (!dir) return false;
  size_t targetLength = strlen(t->target);
  bool blocked = false;
  while (StripLastComponent(dir) > targetLength) {
    if (!t->ops->pathExists(dir)) continue;
    MappedFile file;
    blocked = t->ops->mapFile(dir, &file);
    if (blocked) t->ops->unmapFile(&file);
    break;
  }
  free(dir);
  return blocked;
}

// Whether every directory on the way to the path below the target is a
// plain directory, each held from here on (until the commit or rollback
// ends) so that none can be swapped for a link; false at the first link.
// Stops, true, at the first that is not there (created by the commit) or
// is a file (which fails the move).
static bool HoldWayTo(const InstallTransaction *t, const char *path) {
  size_t start = strlen(t->target);
  for (size_t i = start + 1; path[i]; i++) {
    if (path[i] != '\\' && path[i] != '/') continue;
    char *directory = DupStringN(path, i);
    uint32_t kind = directory ? t->ops->holdDirectory(directory) : kPathOther;
    free(directory);
    if (kind == kPathOther) return false;
    if (kind != kPathDirectory) return true;
  }
  return true;
}

// Whether every directory on the way to the entry's final path is a plain
// directory, held, and the path itself a plain file or nothing, looked at
// right before the entry moves: the moves themselves act on the file's own
// handle and refuse a link.
static bool PathStaysInside(const InstallTransaction *t, const char *final, const char *fresh, bool freshNeeded) {
  uint64_t size;
  if (freshNeeded && t->ops->pathKind(fresh, &size) != kPathFile) return false;
  if (!HoldWayTo(t, final)) return false;
  uint32_t kind = t->ops->pathKind(final, &size);
  return kind == kPathMissing || kind == kPathFile;
}

// Moves the entry's new content into place, the old file aside first.
static int SwapIn(InstallTransaction *t, TxnEntry *e, char *final, char *fresh, char *aside, bool *progress) {
  if (e->state == TxnState::kWritten) {
    bool moved;
    if (MoveAside(t, final, aside, &moved) != 0) return kResultFilesInUse;
    if (moved) {
      e->state = TxnState::kMovedAside;
      *progress = true;
    }
  }
  // Looked at again after every change: no directory is made, nor the new
  // content moved, through a link swapped in meanwhile.
  if (!PathStaysInside(t, final, fresh, true)) return kResultArchiveEntry;
  // Each directory is made and held from the top down: a link planted at
  // one stops the entry before anything is created through it.
  if (t->ops->createParentDirectories(t->target, e->name) == kPathOther) return kResultArchiveEntry;
  if (!PathStaysInside(t, final, fresh, true)) return kResultArchiveEntry;
  if (!t->ops->moveFileDurably(fresh, final))
    return FileBlocksParent(t, final) ? kResultCreateFailed : kResultFilesInUse;
  e->state = TxnState::kSwapped;
  *progress = true;
  return 0;
}

static int CommitEntry(InstallTransaction *t, TxnEntry *e, bool *progress) {
  char *final = TxnFinalPath(t, e);
  char *fresh = TxnTempPath(t, e->index);
  char *aside = TxnTempPath(t, e->index + 1);
  int result = kResultOutOfMemory;
  uint64_t size;
  if (final && e->state == TxnState::kStale && t->ops->pathKind(final, &size) == kPathOther) {
    // A link among the stale files is left as it is: moving it could move
    // what it points to (Wine does), and it was never the installer's.
    e->state = TxnState::kDone;
    result = 0;
  } else if (final && fresh && aside && !PathStaysInside(t, final, fresh, e->state != TxnState::kStale)) {
    result = kResultArchiveEntry;
  } else if (final && fresh && aside) {
    if (e->state == TxnState::kStale) {
      bool moved;
      result = MoveAside(t, final, aside, &moved);
      if (result == 0) {
        e->state = moved ? TxnState::kSweptAside : TxnState::kDone;
        *progress = true;
      }
    } else {
      result = SwapIn(t, e, final, fresh, aside, progress);
    }
  }
  free(final);
  free(fresh);
  free(aside);
  return result;
}

static int CommitPass(InstallTransaction *t, bool, bool *progress) {
  for (TxnEntry *e = t->entries; e; e = e->next) {
    if (e->state != TxnState::kWritten && e->state != TxnState::kMovedAside && e->state != TxnState::kStale) continue;
    int result = CommitEntry(t, e, progress);
    if (result != 0) return result;
  }
  // Every file is in place: the commit is decided once the journal is gone.
  if (t->journalWritten && !TxnRetireJournal(t)) return kResultFilesInUse;
  for (TxnEntry *e = t->entries; e; e = e->next) {
    if (e->state == TxnState::kSwapped || e->state == TxnState::kSweptAside) {
      char *aside = TxnTempPath(t, e->index + 1);
      TxnDeleteOwnFile(t, aside, true);
      free(aside);
      e->state = TxnState::kDone;
    }
  }
  return 0;
}

// Holds the target for the length of a commit or rollback: no one can
// rename it or put a link in its place meanwhile. False when a link or a
// file stands there.
static bool HoldTarget(InstallTransaction *t) {
  uint32_t kind = t->ops->holdDirectory(t->target);
  return kind != kPathOther && kind != kPathFile;
}

static int Commit(InstallTransaction *t) {
  if (!HoldTarget(t)) return kResultArchiveEntry;
  if (!t->journalWritten) {
    int result = TxnWriteJournal(t);
    if (result != 0) return result;
  }
  return RunPasses(t, CommitPass);
}

int TxnCommit(InstallTransaction *t) {
  // Nothing can make a pass succeed once rolled back: refuse at once.
  if (t->rolledBack) return kResultCommitAfterRollback;
  int result = Commit(t);
  t->ops->releaseHeldDirectories();
  return result;
}

// Undoes the moves of one entry as far as they go: 0, kResultFilesInUse
// when a move back failed, or kResultArchiveEntry when a link now stands on
// the way and the entry is left as it is. Every step goes back one step of
// the commit, through to the disk, so that a kill at any point leaves a
// state the commit itself could have left: the journal then still describes
// it. Temporary files are deleted only after the journal is retired
// (DropNewContent).
static int UndoEntry(InstallTransaction *t, TxnEntry *e, const char *final, bool lastPass, bool *progress) {
  bool moved = true;
  if (e->state == TxnState::kSwapped) {
    // The new content goes back to its temporary name rather than being
    // deleted: while it is there, a later recovery can tell the old file
    // (once back in place) from the new one.
    char *fresh = TxnTempPath(t, e->index);
    // Looked at again as the commit does: a directory on the way may have
    // become a link since, and the move would take a file from outside.
    if (fresh && !PathStaysInside(t, final, fresh, false)) {
      free(fresh);
      return kResultArchiveEntry;
    }
    moved = fresh && (t->ops->moveFileDurably(final, fresh) || !t->ops->pathExists(final));
    bool inside = moved && PathStaysInside(t, final, fresh, false);
    free(fresh);
    if (moved) {
      if (inside) t->ops->removeEmptyParentDirectories(t->target, e->name);
      e->state = TxnState::kMovedAside;
      *progress = true;
    }
  }
  if (e->state == TxnState::kStale) {
    e->state = TxnState::kDone;  // never moved
    *progress = true;
  }
  if (e->state == TxnState::kMovedAside || e->state == TxnState::kSweptAside) {
    char *aside = TxnTempPath(t, e->index + 1);
    uint64_t size;
    uint32_t asideKind = aside ? t->ops->pathKind(aside, &size) : kPathMissing;
    // The old file comes back only as a plain file, through plain
    // directories: a link at its temporary name would bring its target in,
    // one on the way would put the old file outside.
    if (aside && (asideKind == kPathOther || asideKind == kPathDirectory || !PathStaysInside(t, final, aside, false))) {
      free(aside);
      return kResultArchiveEntry;
    }
    bool back = false;
    if (aside && asideKind == kPathMissing) {
      back = true;  // no old file (it vanished before the commit moved anything aside)
    } else if (aside) {
      // The removal above, or another entry's, may have taken the directory
      // the old file comes back to.
      if (t->ops->createParentDirectories(t->target, e->name) == kPathOther ||
          !PathStaysInside(t, final, aside, true)) {
        free(aside);
        return kResultArchiveEntry;
      }
      back = t->ops->moveFileDurably(aside, final);
    }
    // Giving the old file up is only for a rollback without a journal; with
    // one, the next extraction tries again.
    bool giveUp = !back && lastPass && aside && !t->journalWritten;
    if (giveUp) TxnDeleteOwnFile(t, aside, true);
    if (back || giveUp) {
      e->state = e->state == TxnState::kMovedAside ? TxnState::kWritten : TxnState::kDone;
      *progress = true;
    }
    if (!back) moved = false;
    free(aside);
  }
  return moved ? 0 : kResultFilesInUse;
}

// A file in use may come free on a later pass; a link on the way never
// does: the pass fails with kResultArchiveEntry only when nothing else
// failed, and then no pass is tried again.
static int RollbackPass(InstallTransaction *t, bool lastPass, bool *progress) {
  int failure = 0;
  for (TxnEntry *e = t->entries; e; e = e->next) {
    if (e->state == TxnState::kDone || e->state == TxnState::kWritten) continue;
    char *final = TxnFinalPath(t, e);
    int result = final ? UndoEntry(t, e, final, lastPass, progress) : kResultFilesInUse;
    if (result == kResultFilesInUse || (result != 0 && failure == 0)) failure = result;
    free(final);
  }
  return failure;
}

// Deletes the new content still under temporary names.
static void DropNewContent(InstallTransaction *t) {
  for (TxnEntry *e = t->entries; e; e = e->next) {
    if (e->state != TxnState::kWritten) continue;
    char *fresh = TxnTempPath(t, e->index);
    TxnDeleteOwnFile(t, fresh, true);
    free(fresh);
    e->state = TxnState::kDone;
  }
}

// Directories the commit created, deepest first; only empty ones go.
static bool RemoveCreatedDirectories(InstallTransaction *t, const TxnRecovery *recovery) {
  uint32_t count = recovery->journal->directoryCount;
  if (count == 0) return true;
  // Listed shallowest first: walk the list from its end.
  struct Name {
    const uint8_t *bytes;
    uint32_t length;
  };
  Name *names = static_cast<Name *>(malloc(count * sizeof(Name)));
  if (!names) return false;
  ByteReader r = recovery->journal->directories;
  for (uint32_t i = 0; i < count; i++) ReadJournalDirectory(&r, &names[i].bytes, &names[i].length);
  for (uint32_t i = count; i-- > 0;) {
    // Only a plain directory that was there when recovery began can be one
    // the commit created; most names of a forged journal are none.
    if (TargetPlaceKind(recovery->places, names[i].bytes, names[i].length) != kListedDirectory) continue;
    char *relative = DupStringN(reinterpret_cast<const char *>(names[i].bytes), names[i].length);
    char *path = relative ? JoinPath(t->target, relative) : nullptr;
    // Removed by its own handle, through held directories: a link is never
    // followed, nor removed.
    if (path && HoldWayTo(t, path)) t->ops->removeEmptyDirectory(path);
    free(relative);
    free(path);
  }
  free(names);
  return true;
}

static int RollbackFrom(InstallTransaction *t, const TxnRecovery *recovery) {
  if (!HoldTarget(t)) return kResultArchiveEntry;
  int result = RunPasses(t, RollbackPass);
  if (t->journalWritten) {
    // Until the journal is retired, the new content under its temporary
    // names is what tells a later recovery which files are new.
    if (result != 0) return result;
    if (recovery && !RemoveCreatedDirectories(t, recovery)) return kResultOutOfMemory;
    if (!TxnRetireJournal(t)) return kResultFilesInUse;
  }
  DropNewContent(t);
  return result;
}

int TxnRollbackFrom(InstallTransaction *t, const TxnRecovery *recovery) {
  t->rolledBack = 1;
  if (!t->entries && !t->journalWritten) return 0;
  int result = RollbackFrom(t, recovery);
  t->ops->releaseHeldDirectories();
  return result;
}

int TxnRollback(InstallTransaction *t) { return TxnRollbackFrom(t, nullptr); }

void TxnDiscard(InstallTransaction *t) {
  TxnRollback(t);
  TxnFreeEntries(t);
}
