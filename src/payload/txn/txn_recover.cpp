// Recovery: finishes the rollback of a commit that a kill or a power cut
// stopped, from the journal it left in the target.
//
// The journal and everything in the target may have been changed since the
// commit wrote them (by the user, an antivirus, or someone preparing an
// elevated run), so recovery checks before it acts: it reaches nothing
// through a link, moves the new content only when its size and digest are
// the journal's, brings an old file back only from where the commit put it,
// and never replaces a file it cannot identify.
#include <stdlib.h>
#include <string.h>

#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "payload/format/digest160.h"
#include "payload/txn/target_places.h"
#include "payload/txn/transaction_parts.h"
#include "payload/txn/txn_journal.h"

// What recovery makes of an entry before anything is moved.
enum EntryVerdict {
  kVerdictState,     // *state says what to undo
  // Set aside with its files: an old file waits aside but its place holds
  // a file that is not (or, from a first-format journal, cannot be told
  // from) the new content; or a link or something other than a plain file
  // stands where the journal names a file.
  kVerdictSetAside,
  // The file at the final path cannot be read now (held by a program, as
  // the new client it may be): a later run can tell.
  kVerdictHeld,
  kVerdictNoMemory
};

static uint32_t KindOf(const InstallTransaction *t, const char *path, uint64_t *size) {
  *size = 0;
  return t->ops->pathKind(path, size);
}

// Whether the file at path has exactly the size and digest the journal gives.
// *held is set when the file has the journal's size but cannot be read.
static bool IsNewContent(const InstallTransaction *t, const char *path, uint64_t size, const JournalEntry &e,
                         bool *held) {
  MappedFile file;
  if (size != e.size) return false;
  if (!t->ops->mapFile(path, &file)) {
    *held = true;
    return false;
  }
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
    else return kVerdictSetAside;
    return kVerdictState;
  }
  // The new content is at the final path when it is exactly the journal's.
  // A first-format journal cannot say what its new content is: a file at
  // the final path is never taken for it (it may be anyone's), so such a
  // journal only brings an old file back to a free place.
  bool held = false;
  bool finalIsNew = finalKind == kPathFile && e.identified && IsNewContent(t, final, finalSize, e, &held);
  if (held && asideHeld) return kVerdictHeld;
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
    return kVerdictSetAside;
  }
  return kVerdictState;
}

static EntryVerdict JudgeEntry(const InstallTransaction *t, const TxnRecovery *recovery, const JournalEntry &e,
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

static bool DirectoriesStayInside(const TxnRecovery *recovery) {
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

const uint32_t kSetAsideNames = 1000;  // n from 0 on: tried before a journal is left where it is

// "~journal_set_aside_<pid>_<n>~", or with a number "..._<n>_<number>~":
// names no sweep removes, so that what they hold stays for whoever looks
// into it.
static char *SetAsidePath(const char *target, uint32_t processId, uint32_t n, const uint32_t *number) {
  char name[64] = "~journal_set_aside_";
  char *p = name + strlen(name);
  p = AppendSigned(p, static_cast<int32_t>(processId));
  *p++ = '_';
  p = AppendSigned(p, static_cast<int32_t>(n));
  if (number) {
    *p++ = '_';
    p = AppendSigned(p, static_cast<int32_t>(*number));
  }
  *p++ = '~';
  *p = 0;
  return JoinPath(target, name);
}

// A journal that cannot be acted on is renamed out of the way, so that no
// later run stumbles over it again, and kept for whoever looks into it.
// Something else there is not renamed: Wine moves and deletes the target of
// a file link, not the link. A directory link or junction is removed (its
// target untouched); a file link stays, and the next commit's journal
// replaces the link itself. The journal takes the first free name from
// number first on.
static void SetJournalAside(const char *target, const SystemOps *ops, uint32_t kind, uint32_t first) {
  char *journal = JoinPath(target, kTxnJournalName);
  if (!journal) return;
  if (kind == kPathOther) {
    ops->removeDirectory(journal);
    free(journal);
    return;
  }
  for (uint32_t n = first; n < kSetAsideNames; n++) {
    char *aside = SetAsidePath(target, ops->processId(), n, nullptr);
    uint64_t size;
    bool moved = aside && ops->pathKind(aside, &size) == kPathMissing && ops->moveFileDurably(journal, aside);
    bool give = !aside;
    free(aside);
    if (moved || give) break;
  }
  free(journal);
}

// Moves a plain file at one of the journal's temporary names to a kept name;
// anything else there (a link) stays as it is.
static void KeepTempFile(InstallTransaction *t, uint32_t n, uint32_t number) {
  char *temp = TxnTempPath(t, number);
  char *kept = SetAsidePath(t->target, t->ops->processId(), n, &number);
  uint64_t size;
  if (temp && kept && t->ops->pathKind(temp, &size) == kPathFile && t->ops->pathKind(kept, &size) == kPathMissing)
    t->ops->moveFileDurably(temp, kept);
  free(temp);
  free(kept);
}

// The first n whose journal name is free.
static uint32_t FreeSetAsideNumber(const char *target, const SystemOps *ops) {
  for (uint32_t n = 0; n < kSetAsideNames; n++) {
    char *aside = SetAsidePath(target, ops->processId(), n, nullptr);
    uint64_t size;
    bool free_ = aside && ops->pathKind(aside, &size) == kPathMissing;
    free(aside);
    if (free_) return n;
  }
  return kSetAsideNames;
}

// A journal that cannot be applied, with what waits under its temporary
// names: the files first, under the kept names of the journal's number
// (the old files among them), then the journal, so that a kill in between
// leaves no old file to the leftover sweep.
static void SetAsideWithFiles(InstallTransaction *t, const JournalContents *journal) {
  uint32_t n = FreeSetAsideNumber(t->target, t->ops);
  ByteReader r = journal->entries;
  for (uint32_t i = 0; i < journal->entryCount; i++) {
    JournalEntry e;
    ReadJournalEntry(&r, journal->format, &e);
    KeepTempFile(t, n, e.index);
    KeepTempFile(t, n, e.index + 1);
  }
  SetJournalAside(t->target, t->ops, kPathFile, n);
}

static int RecoverFrom(InstallTransaction *t, const JournalContents *journal) {
  t->processId = journal->processId;
  t->journalWritten = 1;
  TargetPlaces places;
  if (GatherTargetPlaces(t->target, t->ops, &places) != 0) return kResultOutOfMemory;
  TxnRecovery recovery = {journal, &places};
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
    else if (verdict == kVerdictHeld) result = kResultFilesInUse;  // kept, with the journal, for a later run
    else if (!name || !TxnAppendEntry(t, name, state, e.index)) result = kResultOutOfMemory;
    free(name);
  }
  if (setAside) {
    // Nothing the journal names is moved back: the run goes on as if there
    // were none (and refuses any entry through a link on its own), and
    // says so when it ends.
    TxnFreeEntries(t);
    t->journalWritten = 0;
    SetAsideWithFiles(t, journal);
    result = kResultJournalSetAside;
  } else if (result == 0) {
    // No pass gives up an old file here: the journal stays until all are back.
    result = TxnRollbackFrom(t, &recovery);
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
    SetJournalAside(target, ops, kind, 0);  // no journal this installer writes: nothing it names is known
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
  TxnFreeEntries(&t);
  free(copy);
  free(path);
  return result;
}

bool TxnCommitPending(const char *target, const SystemOps *ops) {
  char *path = JoinPath(target, kTxnJournalName);
  uint64_t size;
  bool pending = !path || ops->pathKind(path, &size) != kPathMissing;
  free(path);
  return pending;
}
