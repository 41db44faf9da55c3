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
    else if (verdict == kVerdictConflict) result = kResultFilesInUse;  // kept, with the journal, for a later run
    else if (!name || !TxnAppendEntry(t, name, state, e.index)) result = kResultOutOfMemory;
    free(name);
  }
  if (setAside) {
    // Nothing the journal names is touched: the run goes on as if there
    // were none, and refuses any entry through a link on its own.
    TxnFreeEntries(t);
    t->journalWritten = 0;
    SetJournalAside(t->target, t->ops, kPathFile);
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
  TxnFreeEntries(&t);
  free(copy);
  free(path);
  return result;
}
