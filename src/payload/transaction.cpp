#include "payload/transaction.h"

#include <stdlib.h>
#include <string.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "payload/digest160.h"
#include "payload/name_fold.h"
#include "payload/target_places.h"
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

static TxnEntry *Append(InstallTransaction *t, const char *name, TxnState state, uint32_t index) {
  TxnEntry *e = static_cast<TxnEntry *>(calloc(1, sizeof(TxnEntry)));
  char *copy = DupString(name);
  if (!e || !copy) {
    free(e);
    free(copy);
    return nullptr;
  }
  e->index = index;
  e->name = copy;
  e->state = state;
  e->next = nullptr;
  *t->tail = e;
  t->tail = &e->next;
  return e;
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

// Deletes a file of the installer's own under a temporary name, or
// schedules it for deletion at restart when it is held. Only a plain file
// goes: whatever else stands there (a link put there between runs) is left
// in place, because deleting a file link under Wine deletes what it points
// to, which may lie outside the target.
static void DeleteOwnFile(const InstallTransaction *t, const char *path, bool scheduleIfHeld) {
  uint64_t size;
  if (!path || t->ops->pathKind(path, &size) != kPathFile) return;
  if (scheduleIfHeld) t->ops->deleteOrScheduleDelete(path);
  else t->ops->deleteFile(path);
}

static int DeleteTempLeftover(void *ctx, const char *name, uint32_t kind) {
  const InstallTransaction *t = static_cast<const InstallTransaction *>(ctx);
  if ((kind & (kListedDirectory | kListedReparsePoint)) || !IsTempName(name)) return 0;
  char *path = JoinPath(t->target, name);
  DeleteOwnFile(t, path, false);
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
  int result = t->ops->writeFileDurably(destination, data, size);
  TxnEntry *e = result == 0 ? Append(t, name, TxnState::kWritten, t->nextIndex) : nullptr;
  if (e) {
    // What the new content is, for the journal: recovery moves a file only
    // when it is exactly this.
    e->size = size;
    Digest160(data, size, e->digest);
  } else if (result == 0) {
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
  return Append(t, name, TxnState::kDone, t->nextIndex) != nullptr ? 0 : kResultOutOfMemory;
}

int TxnRecordStale(InstallTransaction *t, const char *name) {
  if (!Append(t, name, TxnState::kStale, t->nextIndex)) return kResultOutOfMemory;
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
    if (e->state == TxnState::kWritten) {
      char *final = FinalPath(t, e);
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
static int WriteJournal(InstallTransaction *t) {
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

// Takes the journal's name away through to the disk: from here on a kill
// leaves only leftovers, and the temporary files may be deleted.
static bool RetireJournal(InstallTransaction *t) {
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

// ---- Commit and rollback --------------------------------------------------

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

static bool PathStaysInside(const InstallTransaction *t, const char *final, const char *fresh, bool freshNeeded);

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
  t->ops->createParentDirectories(t->target, e->name);
  if (!PathStaysInside(t, final, fresh, true)) return kResultArchiveEntry;
  if (!t->ops->moveFileDurably(fresh, final))
    return FileBlocksParent(t, final) ? kResultCreateFailed : kResultFilesInUse;
  e->state = TxnState::kSwapped;
  *progress = true;
  return 0;
}

// Whether every directory on the way to the entry's final path is a plain
// directory and the path itself a plain file or nothing, looked at again
// right before the entry moves: a link swapped in after the folder was
// checked would otherwise have the commit write outside it.
static bool PathStaysInside(const InstallTransaction *t, const char *final, const char *fresh, bool freshNeeded) {
  uint64_t size;
  if (freshNeeded && t->ops->pathKind(fresh, &size) != kPathFile) return false;
  size_t start = strlen(t->target);
  for (size_t i = start + 1; final[i]; i++) {
    if (final[i] != '\\' && final[i] != '/') continue;
    char *directory = DupStringN(final, i);
    uint32_t kind = directory ? t->ops->pathKind(directory, &size) : kPathOther;
    free(directory);
    if (kind == kPathOther) return false;
    if (kind != kPathDirectory) return true;  // created by the commit, or a file in the way that fails the move
  }
  uint32_t kind = t->ops->pathKind(final, &size);
  return kind == kPathMissing || kind == kPathFile;
}

static int CommitEntry(InstallTransaction *t, TxnEntry *e, bool *progress) {
  char *final = FinalPath(t, e);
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
  if (t->journalWritten && !RetireJournal(t)) return kResultFilesInUse;
  for (TxnEntry *e = t->entries; e; e = e->next) {
    if (e->state == TxnState::kSwapped || e->state == TxnState::kSweptAside) {
      char *aside = TxnTempPath(t, e->index + 1);
      DeleteOwnFile(t, aside, true);
      free(aside);
      e->state = TxnState::kDone;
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
      t->ops->createParentDirectories(t->target, e->name);
      if (!PathStaysInside(t, final, aside, true)) {
        free(aside);
        return kResultArchiveEntry;
      }
      back = t->ops->moveFileDurably(aside, final);
    }
    // Giving the old file up is only for a rollback without a journal; with
    // one, the next extraction tries again.
    bool giveUp = !back && lastPass && aside && !t->journalWritten;
    if (giveUp) DeleteOwnFile(t, aside, true);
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
    char *final = FinalPath(t, e);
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
    DeleteOwnFile(t, fresh, true);
    free(fresh);
    e->state = TxnState::kDone;
  }
}

// What a recovery works from: the journal and the target's tree as listed
// before anything was moved.
struct Recovery {
  const JournalContents *journal;
  const TargetPlaces *places;
};

// Directories the commit created, deepest first; only empty ones go.
static bool RemoveCreatedDirectories(InstallTransaction *t, const Recovery *recovery);

static int Rollback(InstallTransaction *t, const Recovery *recovery) {
  t->rolledBack = 1;
  if (!t->entries && !t->journalWritten) return 0;
  int result = RunPasses(t, RollbackPass);
  if (t->journalWritten) {
    // Until the journal is retired, the new content under its temporary
    // names is what tells a later recovery which files are new.
    if (result != 0) return result;
    if (recovery && !RemoveCreatedDirectories(t, recovery)) return kResultOutOfMemory;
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
//
// The journal and everything in the target may have been changed since the
// commit wrote them (by the user, an antivirus, or someone preparing an
// elevated run), so recovery checks before it acts: it reaches nothing
// through a link, moves the new content only when its size and digest are
// the journal's, brings an old file back only from where the commit put it,
// and never replaces a file it cannot identify.

static bool RemoveCreatedDirectories(InstallTransaction *t, const Recovery *recovery) {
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
    if (path) t->ops->removeDirectory(path);
    free(relative);
    free(path);
  }
  free(names);
  return true;
}

// What recovery makes of an entry before anything is moved.
enum EntryVerdict {
  kVerdictState,     // *state says what to undo
  kVerdictConflict,  // an old file waits aside but its place holds a file that is not the new content
  kVerdictSetAside,  // a link or something other than a plain file where the journal names a file
  kVerdictNoMemory
};

static uint32_t KindOf(const InstallTransaction *t, const char *path, uint64_t *size) {
  *size = 0;
  return t->ops->pathKind(path, size);
}

// Whether the file at path has exactly the size and digest the journal gives.
static bool IsNewContent(const InstallTransaction *t, const char *path, uint64_t size, const JournalEntry &e) {
  MappedFile file;
  if (size != e.size || !t->ops->mapFile(path, &file)) return false;
  uint8_t digest[kDigestSize];
  Digest160(file.data, file.size, digest);
  t->ops->unmapFile(&file);
  return memcmp(digest, e.digest, kDigestSize) == 0;
}

static EntryVerdict JudgePaths(const InstallTransaction *t, const JournalEntry &e, const char *final,
                               const char *fresh, const char *aside, TxnState *state) {
  uint64_t finalSize, unused;
  uint32_t finalKind = KindOf(t, final, &finalSize);
  uint32_t freshKind = KindOf(t, fresh, &unused);
  uint32_t asideKind = KindOf(t, aside, &unused);
  // The temporary names hold files of the commit or nothing; a directory or
  // link there, or a link at the final path, was put there by someone else.
  if (finalKind == kPathOther || (freshKind != kPathMissing && freshKind != kPathFile) ||
      (asideKind != kPathMissing && asideKind != kPathFile))
    return kVerdictSetAside;
  bool asideHeld = asideKind == kPathFile;
  if (e.kind == kJournalSwept) {
    if (!asideHeld) *state = TxnState::kStale;  // never moved
    else if (finalKind == kPathMissing) *state = TxnState::kSweptAside;
    else return kVerdictConflict;
    return kVerdictState;
  }
  // The new content is at the final path when it is exactly the journal's;
  // a first-format journal cannot say, so only the one order of the commit
  // that leaves it there counts: new content gone from its temporary name
  // after the old file went aside.
  bool finalIsNew = finalKind == kPathFile &&
                    (e.identified ? IsNewContent(t, final, finalSize, e) : freshKind == kPathMissing && asideHeld);
  if (!asideHeld) {
    // The commit moves an old file aside before the new content comes in:
    // with none aside, the final path holds the old file (which may have the
    // new content's bytes), another's, or nothing, and is left as it is;
    // only where no file stood is new content found there taken back.
    *state = finalIsNew && !e.oldExisted ? TxnState::kSwapped : TxnState::kWritten;
  } else if (finalIsNew) {
    *state = TxnState::kSwapped;  // taken back to its temporary name, the old file back in place
  } else if (finalKind == kPathMissing) {
    *state = TxnState::kMovedAside;
  } else {
    return kVerdictConflict;
  }
  return kVerdictState;
}

static EntryVerdict JudgeEntry(const InstallTransaction *t, const Recovery *recovery, const JournalEntry &e,
                               TxnState *state) {
  // No entry is reached through a link, nor replaces a directory.
  if (EntryCrossesPlace(recovery->places, e.name, e.nameLength)) return kVerdictSetAside;
  char *name = DupStringN(reinterpret_cast<const char *>(e.name), e.nameLength);
  char *final = name ? JoinPath(t->target, name) : nullptr;
  char *fresh = TxnTempPath(t, e.index);
  char *aside = TxnTempPath(t, e.index + 1);
  EntryVerdict verdict = final && fresh && aside ? JudgePaths(t, e, final, fresh, aside, state) : kVerdictNoMemory;
  free(name);
  free(final);
  free(fresh);
  free(aside);
  return verdict;
}

static bool DirectoriesStayInside(const Recovery *recovery) {
  ByteReader r = recovery->journal->directories;
  for (uint32_t i = 0; i < recovery->journal->directoryCount; i++) {
    const uint8_t *name;
    uint32_t length;
    ReadJournalDirectory(&r, &name, &length);
    for (uint32_t j = 0; j <= length; j++) {
      bool component = j == length || name[j] == '/' || name[j] == '\\';
      if (component && (TargetPlaceKind(recovery->places, name, j) & kListedReparsePoint)) return false;
    }
  }
  return true;
}

// A journal that cannot be acted on is renamed out of the way, so that no
// later run stumbles over it again, and kept for whoever looks into it.
// Something else there is not renamed: Wine moves and deletes the target of
// a file link, not the link. A directory link or junction is removed (its
// target untouched); a file link stays, and the next commit's journal
// replaces the link itself.
static void SetJournalAside(const char *target, const SystemOps *ops, uint32_t kind) {
  char *journal = JoinPath(target, kTxnJournalName);
  if (!journal) return;
  if (kind == kPathOther) {
    ops->removeDirectory(journal);
    free(journal);
    return;
  }
  for (uint32_t n = 0; n < 1000; n++) {
    char name[48] = "~journal_set_aside_";
    char *p = name + strlen(name);
    p = AppendSigned(p, static_cast<int32_t>(ops->processId()));
    *p++ = '_';
    p = AppendSigned(p, static_cast<int32_t>(n));
    *p++ = '~';
    *p = 0;
    char *aside = JoinPath(target, name);
    uint64_t size;
    bool moved = aside && ops->pathKind(aside, &size) == kPathMissing && ops->moveFileDurably(journal, aside);
    bool give = !aside;
    free(aside);
    if (moved || give) break;
  }
  free(journal);
}

static int RecoverFrom(InstallTransaction *t, const JournalContents *journal) {
  t->processId = journal->processId;
  t->journalWritten = 1;
  TargetPlaces places;
  if (GatherTargetPlaces(t->target, t->ops, &places) != 0) return kResultOutOfMemory;
  Recovery recovery = {journal, &places};
  int result = 0;
  bool setAside = !DirectoriesStayInside(&recovery);
  // Every entry is judged before anything moves: one that cannot be acted
  // on stops the whole recovery, not half of it.
  ByteReader r = journal->entries;
  for (uint32_t i = 0; i < journal->entryCount && !setAside && result == 0; i++) {
    JournalEntry e;
    ReadJournalEntry(&r, journal->format, &e);
    TxnState state = TxnState::kDone;
    EntryVerdict verdict = JudgeEntry(t, &recovery, e, &state);
    char *name = verdict == kVerdictState ? DupStringN(reinterpret_cast<const char *>(e.name), e.nameLength) : nullptr;
    if (verdict == kVerdictSetAside) setAside = true;
    else if (verdict == kVerdictConflict) result = kResultFilesInUse;  // kept, with the journal, for a later run
    else if (!name || !Append(t, name, state, e.index)) result = kResultOutOfMemory;
    free(name);
  }
  if (setAside) {
    // Nothing the journal names is touched: the run goes on as if there
    // were none, and refuses any entry through a link on its own.
    FreeEntries(t);
    t->journalWritten = 0;
    SetJournalAside(t->target, t->ops, kPathFile);
  } else if (result == 0) {
    // No pass gives up an old file here: the journal stays until all are back.
    result = Rollback(t, &recovery);
  }
  FreeTargetPlaces(&places);
  return result;
}

int TxnRecover(const char *target, const SystemOps *ops) {
  char *path = JoinPath(target, kTxnJournalName);
  if (!path) return kResultOutOfMemory;
  int result = 0;
  uint64_t size = 0;
  uint32_t kind = ops->pathKind(path, &size);
  MappedFile file;
  uint8_t *copy = nullptr;
  InstallTransaction t;
  TxnBegin(&t, target, ops);
  if (kind == kPathMissing) {
    // no interrupted commit
  } else if (kind != kPathFile || size > kMaxJournalSize) {
    SetJournalAside(target, ops, kind);  // no journal this installer writes
  } else if (!ops->mapFile(path, &file)) {
    result = kResultFilesInUse;  // held or unreadable: sweeping now could lose the old files
  } else {
    // Read into memory and let go of the file: a mapped journal could not
    // be retired at the end.
    uint32_t length = file.size;
    copy = static_cast<uint8_t *>(malloc(length ? length : 1));
    if (copy) memcpy(copy, file.data, length);
    ops->unmapFile(&file);
    JournalContents journal;
    // A journal that is not whole was never acted on: the commit writes it
    // completely before it moves anything. The leftover sweep takes it.
    if (!copy) {
      result = kResultOutOfMemory;
    } else if (ParseJournal(copy, length, &journal)) {
      result = RecoverFrom(&t, &journal);
    }
  }
  FreeEntries(&t);
  free(copy);
  free(path);
  return result;
}
