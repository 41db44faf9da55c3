/*
 * Decides whether a folder holds an install before any sweep. It first looks for an "inst_ver.dat"
 * whose size is exactly one digest. Only when that fails does it scan the folder's listing for a
 * file whose name matches the client executable's under CompareFoldedNames. Every file access goes
 * through the SystemOps table.
 */
#include "payload/extract/install_folder.h"

#include <stdlib.h>
#include <string.h>

#include "common/paths.h"
#include "payload/format/digest160.h"
#include "payload/txn/name_fold.h"

const char kInstalledVersionFile[] = "inst_ver.dat";
const char kClientExecutableName[] = "QuarnelBeta.exe";

static bool NamesVersion(const char *folder, const SystemOps *ops) {
  char *path = JoinPath(folder, kInstalledVersionFile);
  if (!path) return false;
  MappedFile file;
  bool mapped = ops->mapFile(path, &file);
  free(path);
  if (!mapped) return false;
  // Only the size is checked, not the digest's bytes; a missing file or a failed mapping reads as
  // no version.
  bool names = file.size == kDigestSize;
  ops->unmapFile(&file);
  return names;
}

// Looked up in the folder's listing rather than opened: a client that is
// running, or held by another program, is there all the same.
static int FindClient(void *found, const char *name, uint32_t kind) {
  // Directories never match; the sizeof minus one leaves the terminating NUL out of the compared
  // length.
  if ((kind & kListedDirectory) ||
      CompareFoldedNames(reinterpret_cast<const uint8_t *>(name), static_cast<uint32_t>(strlen(name)),
                         reinterpret_cast<const uint8_t *>(kClientExecutableName),
                         sizeof kClientExecutableName - 1) != 0)
    return 0;
  *static_cast<bool *>(found) = true;
  return 1;
}

bool HoldsInstall(const char *folder, const SystemOps *ops) {
  if (NamesVersion(folder, ops)) return true;
  bool found = false;
  // The listing's own result is not looked at, so a listing that fails leaves found false.
  ops->listDirectory(folder, FindClient, &found);
  return found;
}
