// The install manifest reader on arbitrary bytes, once as they come (the
// digest check must refuse almost all of them) and once sealed with a correct
// digest behind a correct magic, so that the entries themselves are reached.
// Everything read must lie inside the input and name a file inside the
// folder; what was read, written again, must read back the same, and every
// name read must be found again by the lookup of the loaded manifest.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "payload/txn/install_manifest.h"
#include "sealed_file_fuzz.h"
#include "txn_fake_system.h"

// Reads the manifest; when whole, writes what it read into a new one.
static bool Copy(const std::string &bytes, GrowBuffer *out) {
  ManifestContents c;
  if (!ParseManifest(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size()), &c))
    return false;
  ManifestWriter w;
  ManifestInit(&w);
  for (uint32_t i = 0; i < c.count; i++) {
    ManifestEntry e;
    if (!ReadManifestEntry(&c.entries, &e)) abort();
    RequireSafeNameWithinInput(e.name, e.nameLength, bytes);
    if (!ManifestAdd(&w, e.name, e.nameLength, e.size, e.digest)) abort();
  }
  if (!ReaderIsEmpty(&c.entries)) abort();
  if (!ManifestFinish(&w, c.flags, out)) abort();
  ManifestRelease(&w);
  return true;
}

// The manifest as a folder holds it: every name it lists is found, by its
// own bytes and by its content.
static void Lookup(const std::string &bytes) {
  FakeSystem fs;
  fs.AddFile("C:\\T\\inst_files.dat", bytes);
  InstalledFiles files;
  if (LoadInstalledFiles("C:\\T", fs.Ops(), &files) != 0 || !files.shared) abort();
  ManifestContents c;
  if (ParseManifest(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size()), &c)) {
    if (files.count != c.count) abort();
    ManifestEntry e;
    while (ReadManifestEntry(&c.entries, &e)) {
      std::string name(reinterpret_cast<const char *>(e.name), e.nameLength);
      if (!ListsName(&files, name.c_str()) || !ListsContent(&files, e.size, e.digest)) abort();
    }
  } else if (files.count != 0) {
    abort();
  }
  FreeInstalledFiles(&files);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  GrowBuffer out;
  GrowInit(&out);
  Copy(std::string(reinterpret_cast<const char *>(data), size), &out);
  GrowRelease(&out);

  std::string sealed = SealWithDigest("QnInstM1", data, size);
  Lookup(sealed);
  RequireStableRewrite(sealed, Copy);
  return 0;
}
