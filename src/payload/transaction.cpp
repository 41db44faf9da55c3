#include "payload/transaction.h"

#include <stdlib.h>
#include <string.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "payload/name_fold.h"
#include "payload/txn_journal.h"

void TxnBegin(InstallTransaction *t, const char *target, const SystemOps *ops) {
  t->target = target;
  t->nextIndex = 0;
  t->ops = ops;
  t->processId = ops->processId();
  t->rolledBack = 0;
  t->entries = nullptr;
  t->tail = &t->entries;
  t->journalWritten = 0;
}

// Appends value as "%d" writes it. The names are built by hand so that the
// installer links no printf family, which drags floating-point formatting in.
static char *AppendSigned(char *out, int32_t value) {
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  if (value < 0) *out++ = '-';
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  while (n) *out++ = digits[--n];
  return out;
}

// "~TMP_<process id>_<tail>~", the process id as "%d" writes it.
static char *TempName(const InstallTransaction *t, char name[40], const char *tail) {
  char *p = name;
  memcpy(p, "~TMP_", 5);
  p = AppendSigned(p + 5, static_cast<int32_t>(t->processId));
  *p++ = '_';
  size_t n = strlen(tail);
  memcpy(p, tail, n);
  p[n] = '~';
  p[n + 1] = 0;
  return name;
}

char *TxnTempPath(const InstallTransaction *t, uint32_t number) {
  char digits[12];
  *AppendSigned(digits, static_cast<int32_t>(number)) = 0;
  char name[40];
  return JoinPath(t->target, TempName(t, name, digits));
}

static char *FinalPath(const InstallTransaction *t, const TxnEntry *e) { return JoinPath(t->target, e->name); }

static bool Append(InstallTransaction *t, const char *name, int32_t state, uint32_t index) {
  TxnEntry *e = static_cast<TxnEntry *>(malloc(sizeof(TxnEntry)));
  char *copy = DupString(name);
  if (!e || !copy) {
    free(e);
    free(copy);
    return false;
  }
  e->index = index;
  e->name = copy;
  e->state = state;
  e->next = nullptr;
  *t->tail = e;
  t->tail = &e->next;
  return true;
}

char FoldNameChar(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c == '\\' ? '/' : c;
}

bool SameRelativeName(const char *a, const char *b) {
  return CompareFoldedNames(reinterpret_cast<const uint8_t *>(a), static_cast<uint32_t>(strlen(a)),
                            reinterpret_cast<const uint8_t *>(b), static_cast<uint32_t>(strlen(b))) == 0;
}

// ---- Leftovers and writing ------------------------------------------------

static bool IsTempName(const char *name) {
  const char prefix[] = "~tmp";
  for (int i = 0; i < 4; i++) {
    if (FoldNameChar(name[i]) != prefix[i]) return false;
  }
  return true;
}

static int DeleteTempLeftover(void *ctx, const char *name, uint32_t kind) {
  const InstallTransaction *t = static_cast<const InstallTransaction *>(ctx);
  if ((kind & kListedDirectory) || !IsTempName(name)) return 0;
  char *path = JoinPath(t->target, name);
  if (path) t->ops->deleteFile(path);
  free(path);
  return 0;
}

void SweepTempLeftovers(InstallTransaction *t) { t->ops->listDirectory(t->target, DeleteTempLeftover, t); }

int WriteEntry(InstallTransaction *t, const char *name, const void *data, uint32_t size) {
  // The final path is only used at commit: whether the system can take it
  // is checked now, before anything is written.
  char *final = JoinPath(t->target, name);
  if (!final) return kResultOutOfMemory;
  int units = Utf16UnitsNeeded(final);
  free(final);
  if (units < 0 || units > kPathUnits) return kResultPathConversion;
  // Even a free path is written under the temporary name: a file written in
  // place would stay behind after a kill, where no journal yet names it.
  char *destination = TxnTempPath(t, t->nextIndex);
  if (!destination) return kResultOutOfMemory;
  int result = t->ops->writeFlushedFile(destination, data, size);
  if (result == 0 && !Append(t, name, kTxnWritten, t->nextIndex)) {
    // The file is written but could not be recorded: take it back.
    t->ops->deleteFile(destination);
    result = kResultOutOfMemory;
  }
  free(destination);
  if (result == 0) t->nextIndex += 2;
  return result;
}

int TxnRecordInPlace(InstallTransaction *t, const char *name) {
  // Nothing is written or moved for it, so it takes no pair of temporary names.
  return Append(t, name, kTxnDone, t->nextIndex) ? 0 : kResultOutOfMemory;
}

int TxnRecordStale(InstallTransaction *t, const char *name) {
  if (!Append(t, name, kTxnStale, t->nextIndex)) return kResultOutOfMemory;
  t->nextIndex += 2;
  return 0;
}

// ---- Sweep of stale files -------------------------------------------------

struct SweepContext {
  InstallTransaction *t;
  const char *relativeDirectory;
};

static bool NamedByEntry(const InstallTransaction *t, const char *relativeName) {
  for (const TxnEntry *e = t->entries; e; e = e->next) {
    if (SameRelativeName(e->name, relativeName)) return true;
  }
  return false;
}

static int SweepOne(void *ctx, const char *name, uint32_t kind) {
  SweepContext *c = static_cast<SweepContext *>(ctx);
  // A directory that is a junction or symbolic link may lead anywhere, also
  // outside the target: nothing is moved through it. A linked file is moved
  // like any file (the link moves, not what it points to).
  if ((kind & kListedDirectory) && (kind & kListedReparsePoint)) return 0;
  char *relative = JoinPath(c->relativeDirectory, name);
  if (!relative) return kResultOutOfMemory;
  int result = 0;
  if (kind & kListedDirectory) {
    result = SweepDataDirectory(c->t, relative);
  } else if (!NamedByEntry(c->t, relative)) {
    result = TxnRecordStale(c->t, relative);
  }
  free(relative);
  return result;
}

int SweepDataDirectory(InstallTransaction *t, const char *relativeDirectory) {
  char *directory = JoinPath(t->target, relativeDirectory);
  if (!directory) return kResultOutOfMemory;
  SweepContext c = {t, relativeDirectory};
  int result = t->ops->listDirectory(directory, SweepOne, &c);
  free(directory);
  return result;
}

// ---- Journal -------------------------------------------------------------

static char *JournalPath(const InstallTransaction *t) { return JoinPath(t->target, kTxnJournalName); }

// The name the journal is written under and retired to; a "~TMP" leftover.
static char *JournalTempPath(const InstallTransaction *t) {
  char name[40];
  return JoinPath(t->target, TempName(t, name, "journal"));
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
    if (e->state == kTxnWritten) {
      scan.ok = JournalAddEntry(w, kJournalSwap, e->index, e->name);
      ForEachParentDirectory("", e->name, false, ListMissingDirectory, &scan);
    } else if (e->state == kTxnStale) {
      scan.ok = JournalAddEntry(w, kJournalSwept, e->index, e->name);
    }
  }
  return scan.ok;
}

// Written under a temporary name, flushed, then moved into place through to
// the disk: the journal's name only ever holds a whole journal, and it is on
// the disk before any file of the target is moved.
static int WriteJournal(InstallTransaction *t) {
  JournalWriter w;
  JournalInit(&w);
  GrowBuffer bytes;
  GrowInit(&bytes);
  char *temp = JournalTempPath(t);
  char *journal = JournalPath(t);
  int result = kResultOutOfMemory;
  if (temp && journal && DescribeCommit(t, &w) && JournalFinish(&w, t->processId, &bytes)) {
    result = t->ops->writeFlushedFile(temp, bytes.data, bytes.size);
    if (result == 0 && !t->ops->moveFileThrough(temp, journal)) {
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

// Takes the journal's name away through to the disk: from here on a kill
// leaves only leftovers, and the temporary files may be deleted.
static bool RetireJournal(InstallTransaction *t) {
  char *journal = JournalPath(t);
  char *temp = JournalTempPath(t);
  bool retired = journal && temp && t->ops->moveFileThrough(journal, temp);
  if (retired) {
    t->ops->deleteFile(temp);
    t->journalWritten = 0;
  }
  free(journal);
  free(temp);
  return retired;
}

// ---- Commit and rollback --------------------------------------------------

// One pass: returns 0 when done, else the failure; *progress tells whether
// any entry changed state. lastPass is set on the final allowed pass.
typedef int (*TxnPass)(InstallTransaction *t, bool lastPass, bool *progress);

static int RunPasses(InstallTransaction *t, TxnPass pass) {
  int idle = 0;
  for (;;) {
    bool progress = false;
    int result = pass(t, idle == kTxnMaxIdlePasses, &progress);
    if (result == 0) return 0;
    if (idle + 1 > kTxnMaxIdlePasses) return result;
    idle = progress ? 0 : idle + 1;
    t->ops->sleepMs(kTxnBasePauseMs << idle);
  }
}

// Moves a file out of the way to temp(index + 1). A file that is not there
// (it vanished meanwhile) has nothing to move: true, *moved false.
static int MoveAside(InstallTransaction *t, const char *final, const char *aside, bool *moved) {
  *moved = t->ops->moveFileThrough(final, aside);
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

// Moves the entry's new content into place, the old file aside first.
static int SwapIn(InstallTransaction *t, TxnEntry *e, char *final, char *fresh, char *aside, bool *progress) {
  if (e->state == kTxnWritten) {
    bool moved;
    if (MoveAside(t, final, aside, &moved) != 0) return kResultFilesInUse;
    if (moved) {
      e->state = kTxnMovedAside;
      *progress = true;
    }
  }
  t->ops->createParentDirectories(t->target, e->name);
  if (!t->ops->moveFileThrough(fresh, final))
    return FileBlocksParent(t, final) ? kResultCreateFailed : kResultFilesInUse;
  e->state = kTxnSwapped;
  *progress = true;
  return 0;
}

static int CommitEntry(InstallTransaction *t, TxnEntry *e, bool *progress) {
  char *final = FinalPath(t, e);
  char *fresh = TxnTempPath(t, e->index);
  char *aside = TxnTempPath(t, e->index + 1);
  int result = kResultOutOfMemory;
  if (final && fresh && aside) {
    if (e->state == kTxnStale) {
      bool moved;
      result = MoveAside(t, final, aside, &moved);
      if (result == 0) {
        e->state = moved ? kTxnSweptAside : kTxnDone;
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
    if (e->state != kTxnWritten && e->state != kTxnMovedAside && e->state != kTxnStale) continue;
    int result = CommitEntry(t, e, progress);
    if (result != 0) return result;
  }
  // Every file is in place: the commit is decided once the journal is gone.
  if (t->journalWritten && !RetireJournal(t)) return kResultFilesInUse;
  for (TxnEntry *e = t->entries; e; e = e->next) {
    if (e->state == kTxnSwapped || e->state == kTxnSweptAside) {
      char *aside = TxnTempPath(t, e->index + 1);
      if (aside) t->ops->deleteOrScheduleDelete(aside);
      free(aside);
      e->state = kTxnDone;
    } else if (e->state == kTxnWrittenDirect) {
      e->state = kTxnDone;
    }
  }
  return 0;
}

int TxnCommit(InstallTransaction *t) {
  // Nothing can make a pass succeed once rolled back: refuse at once.
  if (t->rolledBack) return kResultCommitAfterRollback;
  if (!t->journalWritten) {
    int result = WriteJournal(t);
    if (result != 0) return result;
  }
  return RunPasses(t, CommitPass);
}

// Undoes the moves of one entry as far as they go; false when a move back
// failed. Every step goes back one step of the commit, through to the disk,
// so that a kill at any point leaves a state the commit itself could have
// left: the journal then still describes it. Temporary files are deleted
// only after the journal is retired (DropNewContent).
static bool UndoEntry(InstallTransaction *t, TxnEntry *e, const char *final, bool lastPass, bool *progress) {
  bool moved = true;
  if (e->state == kTxnSwapped) {
    // The new content goes back to its temporary name rather than being
    // deleted: while it is there, a later recovery can tell the old file
    // (once back in place) from the new one.
    char *fresh = TxnTempPath(t, e->index);
    moved = fresh && (t->ops->moveFileThrough(final, fresh) || !t->ops->pathExists(final));
    free(fresh);
    if (moved) {
      t->ops->removeEmptyParentDirectories(t->target, e->name);
      e->state = kTxnMovedAside;
      *progress = true;
    }
  }
  if (e->state == kTxnWrittenDirect) {
    t->ops->deleteFile(final);
    t->ops->removeEmptyParentDirectories(t->target, e->name);
    e->state = kTxnDone;
    *progress = true;
  }
  if (e->state == kTxnStale) {
    e->state = kTxnDone;  // never moved
    *progress = true;
  }
  if (e->state == kTxnMovedAside || e->state == kTxnSweptAside) {
    char *aside = TxnTempPath(t, e->index + 1);
    bool back = false;
    if (aside && !t->ops->pathExists(aside)) {
      back = true;  // no old file (it vanished before the commit moved anything aside)
    } else if (aside) {
      // The removal above, or another entry's, may have taken the directory
      // the old file comes back to.
      t->ops->createParentDirectories(t->target, e->name);
      back = t->ops->moveFileThrough(aside, final);
    }
    // Giving the old file up is only for a rollback without a journal; with
    // one, the next extraction tries again.
    bool giveUp = !back && lastPass && aside && !t->journalWritten;
    if (giveUp) t->ops->deleteOrScheduleDelete(aside);
    if (back || giveUp) {
      e->state = e->state == kTxnMovedAside ? kTxnWritten : kTxnDone;
      *progress = true;
    }
    if (!back) moved = false;
    free(aside);
  }
  return moved;
}

static int RollbackPass(InstallTransaction *t, bool lastPass, bool *progress) {
  bool failed = false;
  for (TxnEntry *e = t->entries; e; e = e->next) {
    if (e->state == kTxnDone || e->state == kTxnWritten) continue;
    char *final = FinalPath(t, e);
    if (!final || !UndoEntry(t, e, final, lastPass, progress)) failed = true;
    free(final);
  }
  return failed ? kResultFilesInUse : 0;
}

// Deletes the new content still under temporary names.
static void DropNewContent(InstallTransaction *t) {
  for (TxnEntry *e = t->entries; e; e = e->next) {
    if (e->state != kTxnWritten) continue;
    char *fresh = TxnTempPath(t, e->index);
    if (fresh) t->ops->deleteOrScheduleDelete(fresh);
    free(fresh);
    e->state = kTxnDone;
  }
}

// Directories the commit created, deepest first; only empty ones go.
static void RemoveCreatedDirectories(InstallTransaction *t, ByteReader directories, uint32_t count);

static int Rollback(InstallTransaction *t, const JournalContents *journal) {
  t->rolledBack = 1;
  if (!t->entries && !t->journalWritten) return 0;
  int result = RunPasses(t, RollbackPass);
  if (t->journalWritten) {
    // Until the journal is retired, the new content under its temporary
    // names is what tells a later recovery which files are new.
    if (result != 0) return result;
    if (journal) RemoveCreatedDirectories(t, journal->directories, journal->directoryCount);
    if (!RetireJournal(t)) return kResultFilesInUse;
  }
  DropNewContent(t);
  return result;
}

int TxnRollback(InstallTransaction *t) { return Rollback(t, nullptr); }

static void FreeEntries(InstallTransaction *t) {
  TxnEntry *e = t->entries;
  while (e) {
    TxnEntry *next = e->next;
    free(e->name);
    free(e);
    e = next;
  }
  t->entries = nullptr;
  t->tail = &t->entries;
}

void TxnDiscard(InstallTransaction *t) {
  TxnRollback(t);
  FreeEntries(t);
}

// ---- Recovery -------------------------------------------------------------

static void RemoveCreatedDirectories(InstallTransaction *t, ByteReader directories, uint32_t count) {
  // Listed shallowest first: walk the list from its end.
  for (uint32_t skip = count; skip > 0; skip--) {
    ByteReader r = directories;
    const uint8_t *name = nullptr;
    uint32_t length = 0;
    for (uint32_t i = 0; i < skip; i++) ReadJournalDirectory(&r, &name, &length);
    char *relative = DupStringN(reinterpret_cast<const char *>(name), length);
    char *path = relative ? JoinPath(t->target, relative) : nullptr;
    if (path) t->ops->removeDirectory(path);
    free(relative);
    free(path);
  }
}

static bool Exists(const InstallTransaction *t, uint32_t number) {
  char *path = TxnTempPath(t, number);
  bool exists = path && t->ops->pathExists(path);
  free(path);
  return exists;
}

// The state an interrupted commit left the entry in, from which temporary
// files are there. The commit only ever moves new content out of
// temp(index) into place, and the old file into temp(index + 1).
static int32_t StateOnDisk(const InstallTransaction *t, const JournalEntry &e) {
  bool aside = Exists(t, e.index + 1);
  if (e.kind == kJournalSwept) return aside ? kTxnSweptAside : kTxnStale;
  if (Exists(t, e.index)) return aside ? kTxnMovedAside : kTxnWritten;
  return kTxnSwapped;  // the new content is in place, the old, if any, aside
}

static int RecoverFrom(InstallTransaction *t, const JournalContents *journal) {
  t->processId = journal->processId;
  t->journalWritten = 1;
  ByteReader r = journal->entries;
  for (uint32_t i = 0; i < journal->entryCount; i++) {
    JournalEntry e;
    ReadJournalEntry(&r, &e);
    char *name = DupStringN(reinterpret_cast<const char *>(e.name), e.nameLength);
    bool added = name && Append(t, name, StateOnDisk(t, e), e.index);
    free(name);
    if (!added) return kResultOutOfMemory;
  }
  // No pass gives up an old file here: the journal stays until all are back.
  return Rollback(t, journal);
}

int TxnRecover(const char *target, const SystemOps *ops) {
  InstallTransaction t;
  TxnBegin(&t, target, ops);
  char *path = JournalPath(&t);
  if (!path) return kResultOutOfMemory;
  int result = 0;
  MappedFile file;
  uint8_t *copy = nullptr;
  if (!ops->pathExists(path)) {
    // no interrupted commit
  } else if (!ops->mapFile(path, &file)) {
    result = kResultFilesInUse;  // held or unreadable: sweeping now could lose the old files
  } else {
    // Read into memory and let go of the file: a mapped journal could not
    // be retired at the end.
    uint32_t size = file.size;
    copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (copy) memcpy(copy, file.data, size);
    ops->unmapFile(&file);
    JournalContents journal;
    // A journal that is not whole was never acted on: the commit writes it
    // completely before it moves anything. The leftover sweep takes it.
    if (!copy) {
      result = kResultOutOfMemory;
    } else if (ParseJournal(copy, size, &journal)) {
      result = RecoverFrom(&t, &journal);
    }
  }
  FreeEntries(&t);
  free(copy);
  free(path);
  return result;
}
