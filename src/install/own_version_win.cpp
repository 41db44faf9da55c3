#include <stdlib.h>

#include "common/paths.h"
#include "install/product_version.h"
#include "install/version_compare.h"
#include "payload/format/image_view.h"
#include "payload/txn/system_ops_win.h"
#include "payload/txn/transaction.h"

const char *GetOwnVersion() {
  static char *own = nullptr;
  if (!own) {
    char *image = GetOwnImagePath();
    if (image) {
      own = ReadProductVersion(image);
      free(image);
    }
  }
  return own;
}

bool IsInstalledSameOrNewer(const char *installDirectory) {
  const char *own = GetOwnVersion();
  if (!own) return false;
  // An interrupted commit may have swapped the client in and nothing else:
  // until the extraction rolls it back, the tree counts as not installed
  // (no question), and nothing of it is read.
  if (TxnCommitPending(installDirectory, NativeSystemOps())) return false;
  char *client = JoinPath(installDirectory, "QuarnelBeta.exe");
  if (!client) return false;
  char *installed = ReadProductVersion(client);
  free(client);
  if (!installed) return false;
  bool sameOrNewer = VersionNotNewerThan(own, installed);
  free(installed);
  return sameOrNewer;
}
