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
  // it is rolled back before its version is read. A tree that cannot be
  // recovered now counts as not installed, and the extraction reports it.
  if (TxnRecover(installDirectory, NativeSystemOps()) != 0) return false;
  char *client = JoinPath(installDirectory, "QuarnelBeta.exe");
  if (!client) return false;
  char *installed = ReadProductVersion(client);
  free(client);
  if (!installed) return false;
  bool sameOrNewer = VersionNotNewerThan(own, installed);
  free(installed);
  return sameOrNewer;
}
