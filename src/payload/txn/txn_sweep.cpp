// The sweep of stale files: every file below a directory of the target
// that no entry names is recorded to be moved aside at commit.
#include <stdlib.h>

#include "common/paths.h"
#include "common/result_codes.h"
#include "payload/txn/same_name.h"
#include "payload/txn/transaction.h"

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
