// A shipped installer read back: its stub's product version and its decoded
// archive, checked as "inspect" checks it. Used to make deltas from full
// installers and to read the old-file list of a delta.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "payload/format/digest160.h"
#include "payload/format/grow_buffer.h"

struct InstallerArchive {
  std::string productVersion;     // empty when the stub has no version resource
  GrowBuffer decoded;             // the whole decoded archive
  uint32_t type;                  // kArchiveFull or kArchiveDelta
  uint8_t identity[kDigestSize];  // the archive's digest: what "inst_ver.dat" holds after installing it
  const uint8_t *rest;            // after the header: the entry sequence, or the delta's list and patch
  uint32_t restSize;
};

// Reads the installer at path and decodes its archive. Refuses a web
// installer, a damaged payload, an unknown archive type and, for a full
// archive, entries that are malformed, unsafe or do not match the digest.
// Errors start with path. On success the caller releases *a.
bool ReadInstallerArchive(const std::string &path, InstallerArchive *a, std::string *error);
void ReleaseInstallerArchive(InstallerArchive *a);

// ReadInstallerArchive that also refuses anything but a full installer.
bool ReadFullInstaller(const std::string &path, InstallerArchive *a, std::string *error);

// The quick look before the long work: the payload is found, is no web
// installer and its body matches its digest; the stub's product version, the
// decoded size, and the archive's type and identity (from the first bytes
// decoded) come back. Errors start with path.
struct InstallerProbe {
  std::string productVersion;
  uint32_t decodedSize;
  uint32_t type;                  // kArchiveFull or kArchiveDelta
  uint8_t identity[kDigestSize];
};
bool ProbeInstaller(const std::string &path, InstallerProbe *probe, std::string *error);

// Probes the full installers a version was shipped as: each is a full
// installer (not a delta, not a web installer), and each version is given
// once. Errors name the installer.
bool ProbeShippedInstallers(const std::vector<std::string> &paths, std::vector<InstallerProbe> *probes,
                            std::string *error);
