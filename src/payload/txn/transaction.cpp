// The transaction's entry list and temporary names, and the writing of new
// content under them before the commit.
#include "payload/txn/transaction.h"

#include <stdlib.h>
#include <string.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "payload/format/digest160.h"
#include "payload/txn/transaction_parts.h"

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

char *AppendSigned(char *out, int32_t value) {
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

char *TxnTempName(const InstallTransaction *t, char name[40], const char *tail) {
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
  return JoinPath(t->target, TxnTempName(t, name, digits));
}

TxnEntry *TxnAppendEntry(InstallTransaction *t, const char *name, TxnState state, uint32_t index) {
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

void TxnFreeEntries(InstallTransaction *t) {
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

// ---- Leftovers and writing ------------------------------------------------

// An ASCII character as temporary names are compared: letters lowered,
// "\" made "/".
static char FoldNameChar(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c == '\\' ? '/' : c;
}

static bool IsTempName(const char *name) {
  const char prefix[] = "~tmp";
  for (int i = 0; i < 4; i++) {
    if (FoldNameChar(name[i]) != prefix[i]) return false;
  }
  return true;
}

void TxnDeleteOwnFile(const InstallTransaction *t, const char *path, bool scheduleIfHeld) {
  uint64_t size;
  if (!path || t->ops->pathKind(path, &size) != kPathFile) return;
  if (scheduleIfHeld) t->ops->deleteOrScheduleDelete(path);
  else t->ops->deleteFile(path);
}

static int DeleteTempLeftover(void *ctx, const char *name, uint32_t kind) {
  const InstallTransaction *t = static_cast<const InstallTransaction *>(ctx);
  if ((kind & (kListedDirectory | kListedReparsePoint)) || !IsTempName(name)) return 0;
  char *path = JoinPath(t->target, name);
  TxnDeleteOwnFile(t, path, false);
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
  TxnEntry *e = result == 0 ? TxnAppendEntry(t, name, TxnState::kWritten, t->nextIndex) : nullptr;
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
  return TxnAppendEntry(t, name, TxnState::kDone, t->nextIndex) != nullptr ? 0 : kResultOutOfMemory;
}

int TxnRecordStale(InstallTransaction *t, const char *name) {
  if (!TxnAppendEntry(t, name, TxnState::kStale, t->nextIndex)) return kResultOutOfMemory;
  t->nextIndex += 2;
  return 0;
}
