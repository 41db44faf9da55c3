#include "payload/transaction.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/text.h"
#include "payload/name_fold.h"
#include "payload/paths.h"

void TxnBegin(InstallTransaction *t, const char *target, const SystemOps *ops) {
  t->target = target;
  t->nextIndex = 0;
  t->ops = ops;
  t->processId = ops->processId();
  t->rolledBack = 0;
  t->entries = nullptr;
  t->tail = &t->entries;
}

char *TxnTempPath(const InstallTransaction *t, uint32_t number) {
  char name[40];
  snprintf(name, sizeof name, "~TMP_%d_%d~", static_cast<int>(t->processId), static_cast<int>(number));
  return JoinPath(t->target, name);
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
  char *final = JoinPath(t->target, name);
  if (!final) return 11;
  bool occupied = t->ops->pathExists(final);
  char *destination = final;
  if (occupied) {
    destination = TxnTempPath(t, t->nextIndex);
    free(final);
    if (!destination) return 11;
  } else {
    t->ops->createParentDirectories(t->target, name);
  }
  int result = t->ops->writeWholeFile(destination, data, size);
  if (result == 0 && !Append(t, name, occupied ? kTxnWritten : kTxnWrittenDirect, t->nextIndex)) {
    // The file is written but could not be recorded: take it back.
    t->ops->deleteFile(destination);
    result = 11;
  }
  free(destination);
  if (result == 0) t->nextIndex += 2;
  return result;
}

int TxnRecordInPlace(InstallTransaction *t, const char *name) {
  // Nothing is written or moved for it, so it takes no pair of temporary names.
  return Append(t, name, kTxnDone, t->nextIndex) ? 0 : 11;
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

static int MoveStaleFileAside(InstallTransaction *t, const char *relativeName) {
  char *final = JoinPath(t->target, relativeName);
  char *aside = TxnTempPath(t, t->nextIndex + 1);
  int result = 11;
  if (final && aside) {
    result = 18;
    if (t->ops->moveFile(final, aside)) {
      if (Append(t, relativeName, kTxnSweptAside, t->nextIndex)) {
        t->nextIndex += 2;
        result = 0;
      } else {
        t->ops->moveFile(aside, final);  // could not be recorded: put it back
        result = 11;
      }
    }
  }
  free(final);
  free(aside);
  return result;
}

static int SweepOne(void *ctx, const char *name, uint32_t kind) {
  SweepContext *c = static_cast<SweepContext *>(ctx);
  // A directory that is a junction or symbolic link may lead anywhere, also
  // outside the target: nothing is moved through it. A linked file is moved
  // like any file (the link moves, not what it points to).
  if ((kind & kListedDirectory) && (kind & kListedReparsePoint)) return 0;
  char *relative = JoinPath(c->relativeDirectory, name);
  if (!relative) return 11;
  int result = 0;
  if (kind & kListedDirectory) {
    result = SweepDataDirectory(c->t, relative);
  } else if (!NamedByEntry(c->t, relative)) {
    result = MoveStaleFileAside(c->t, relative);
  }
  free(relative);
  return result;
}

int SweepDataDirectory(InstallTransaction *t, const char *relativeDirectory) {
  char *directory = JoinPath(t->target, relativeDirectory);
  if (!directory) return 11;
  SweepContext c = {t, relativeDirectory};
  int result = t->ops->listDirectory(directory, SweepOne, &c);
  free(directory);
  return result;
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

// Moves the entry's new content into place, the old file aside first.
static int SwapIn(InstallTransaction *t, TxnEntry *e, char *final, char *fresh, char *aside, bool *progress) {
  if (e->state == kTxnWritten) {
    if (t->ops->moveFile(final, aside)) {
      e->state = kTxnMovedAside;
      *progress = true;
    } else if (t->ops->pathExists(final)) {
      return 18;
    }
    // else the old file has gone meanwhile: nothing to move aside.
  }
  t->ops->createParentDirectories(t->target, e->name);
  if (!t->ops->moveFile(fresh, final)) return 18;
  e->state = kTxnSwapped;
  *progress = true;
  return 0;
}

static int CommitPass(InstallTransaction *t, bool, bool *progress) {
  for (TxnEntry *e = t->entries; e; e = e->next) {
    if (e->state != kTxnWritten && e->state != kTxnMovedAside) continue;
    char *final = FinalPath(t, e);
    char *fresh = TxnTempPath(t, e->index);
    char *aside = TxnTempPath(t, e->index + 1);
    int result = final && fresh && aside ? SwapIn(t, e, final, fresh, aside, progress) : 11;
    free(final);
    free(fresh);
    free(aside);
    if (result != 0) return result;
  }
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
  if (t->rolledBack) return 27;
  return RunPasses(t, CommitPass);
}

// Undoes one entry as far as it goes; false when a move back failed.
static bool UndoEntry(InstallTransaction *t, TxnEntry *e, const char *final, bool lastPass, bool *progress) {
  bool moved = true;
  if (e->state == kTxnSwapped || e->state == kTxnWrittenDirect) {
    t->ops->deleteFile(final);
    t->ops->removeEmptyParentDirectories(t->target, e->name);
    e->state = e->state == kTxnSwapped ? kTxnMovedAside : kTxnDone;
    *progress = true;
  }
  if (e->state == kTxnMovedAside || e->state == kTxnSweptAside) {
    char *aside = TxnTempPath(t, e->index + 1);
    // The removal above, or another entry's, may have taken the directory
    // the old file comes back to.
    t->ops->createParentDirectories(t->target, e->name);
    // An old file that is not there (it vanished before the commit moved
    // anything aside) has nothing to come back.
    moved = aside && (t->ops->moveFile(aside, final) || !t->ops->pathExists(aside));
    if (!moved && lastPass && aside) t->ops->deleteOrScheduleDelete(aside);  // give the old file up
    if (moved || lastPass) {
      e->state = e->state == kTxnMovedAside ? kTxnWritten : kTxnDone;
      *progress = true;
    }
    free(aside);
  }
  if (e->state == kTxnWritten) {
    char *fresh = TxnTempPath(t, e->index);
    if (fresh) t->ops->deleteOrScheduleDelete(fresh);
    free(fresh);
    e->state = kTxnDone;
    *progress = true;
  }
  return moved;
}

static int RollbackPass(InstallTransaction *t, bool lastPass, bool *progress) {
  bool failed = false;
  for (TxnEntry *e = t->entries; e; e = e->next) {
    if (e->state == kTxnDone) continue;
    char *final = FinalPath(t, e);
    if (!final || !UndoEntry(t, e, final, lastPass, progress)) failed = true;
    free(final);
  }
  return failed ? 18 : 0;
}

int TxnRollback(InstallTransaction *t) {
  t->rolledBack = 1;
  if (!t->entries) return 0;
  return RunPasses(t, RollbackPass);
}

void TxnDiscard(InstallTransaction *t) {
  TxnRollback(t);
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
