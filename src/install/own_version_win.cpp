#include <stdlib.h>

#include "common/paths.h"
#include "install/product_version.h"
#include "install/version_compare.h"
#include "payload/image_view.h"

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
  char *client = JoinPath(installDirectory, "QuarnelBeta.exe");
  if (!client) return false;
  char *installed = ReadProductVersion(client);
  free(client);
  if (!installed) return false;
  bool sameOrNewer = VersionNotNewerThan(own, installed);
  free(installed);
  return sameOrNewer;
}
