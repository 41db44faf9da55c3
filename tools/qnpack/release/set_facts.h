// What the files of a release set are, read from the files themselves (their
// payloads and stubs), never from their names or the index: so that an index
// made, rewritten or checked over a set whose files were swapped, mixed from
// another release or replaced says so instead of describing them wrongly.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "payload/format/digest160.h"

struct InstallerFacts {
  std::string kind;               // "full", "web" or "delta"
  std::string productVersion;     // the stub's; empty when it has none
  uint8_t installs[kDigestSize];  // full, delta: the identity after installing it
  std::string url;                // web: the address it downloads from
  std::string stubIdentity;       // see StubIdentity
  uint64_t size;
  std::string sha256;
};

// The identity of an installer's stub (its first stubSize bytes) whether or
// not the installer was signed since: the SHA-256 of the stub with its
// signature fields taken as zero (see signed_image.h).
std::string StubIdentity(const uint8_t *bytes, size_t stubSize);

struct PayloadView;
// The download address of a web installer's payload.
bool ReadWebAddress(const PayloadView &v, std::string *url);

// Reads the installer at path; errors start with path.
bool ReadInstallerFacts(const std::string &path, InstallerFacts *f, std::string *error);

struct NamedFacts {
  std::string name;  // the file's name in the set
  InstallerFacts facts;
};

// Whether the files are one release: exactly one full installer; one
// product version and one stub for all (a web installer or delta made with
// another release's stub is refused); every delta installs what the full
// installer installs; a web installer downloads the full installer's
// published address, which ends in fullName (the name it is served under).
// False with *error naming the first file that does not agree.
bool CheckSetAgrees(const std::vector<NamedFacts> &files, const std::string &fullName, std::string *error);
