// The index of a release set: what each file is, which installed version it
// applies to and which it leaves behind, keyed by the archive identity that
// "inst_ver.dat" holds on a client. Its JSON form, the summary table, the
// file names of a set, and the choice of a file for one client.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "payload/format/digest160.h"

struct SetFile {
  std::string name;                // file name in the set's folder; empty for a dropped delta
  std::string kind;                // "full", "web" or "delta"
  uint64_t size = 0;
  std::string sha256;              // hex
  uint8_t installs[kDigestSize];   // identity after installing it
  uint8_t required[kDigestSize];  // delta: the identity it applies to
  std::string fromVersion;         // delta: the product version it applies to
  std::string url;                 // web: the address it downloads from
  double ratio = 0;                // size / the full installer's size
  std::string dropped;             // delta not kept: why
};

struct ReleaseIndex {
  std::string productVersion;
  uint8_t installs[kDigestSize];
  std::vector<SetFile> files;  // full, web, then the deltas by name; dropped deltas last
};

const char kIndexFileName[] = "index.json";
// No index this tool writes comes near this size (an entry takes a few
// hundred bytes): a larger "index.json" is refused before it is read.
const uint64_t kLargestIndex = 16u << 20;

// Text read from an installer or an index (a product version, a file name)
// for a terminal: every byte outside printable ASCII, and the backslash,
// written as "\xNN", so that no escape sequence, control or direction
// character in it reaches the terminal.
std::string ShownText(const std::string &text);
const char kInstalledIdentityFile[] = "inst_ver.dat";

// Characters of a version that may go into a file name; others become "_".
std::string VersionForFileName(const std::string &version);
std::string FullInstallerName(const std::string &version);
std::string WebInstallerName(const std::string &version);
// fromLabel: the old version, or the start of its identity when versions clash.
std::string DeltaInstallerName(const std::string &version, const std::string &fromLabel);

struct OldVersion {
  std::string productVersion;  // empty when the installer has none
  uint8_t identity[kDigestSize];
};
// The names of the deltas from each old version, in the order given. A
// delta is named after its old version as far as a file name carries it;
// where two names would be the same (or there is no version), the start of
// the old identity is added, and where even that clashes, all of it. The
// names differ whenever the identities do.
std::vector<std::string> DeltaInstallerNames(const std::string &version, const std::vector<OldVersion> &old);

// Whether a delta of deltaSize is kept beside a full installer of fullSize,
// and why not.
bool KeepDelta(uint64_t deltaSize, uint64_t fullSize, double maxRatio);
std::string TooLargeReason(double maxRatio);
const char kSameFilesReason[] = "it installs the same files as the new version";

std::string IndexJson(const ReleaseIndex &index);
// False with *error when the text is not an index this tool wrote.
bool ParseIndexJson(const std::string &text, ReleaseIndex *index, std::string *error);

// One line per file: version, kind, size, ratio to full, seconds to build
// (seconds[i] belongs to index.files[i]).
std::string SummaryTable(const ReleaseIndex &index, const std::vector<double> &seconds);

struct SetChoice {
  std::string kind;  // "full", "delta" or "none" (already the new version)
  const SetFile *file;  // null for "none"
  std::string why;
};
// The file a client should get. identity is null when the client has no
// readable "inst_ver.dat"; missingWhy then says what was found instead.
SetChoice ChooseSetFile(const ReleaseIndex &index, const uint8_t *identity, const std::string &missingWhy);
