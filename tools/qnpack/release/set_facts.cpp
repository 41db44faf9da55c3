/*
 * Reads what each release file is from its own bytes, then checks that the facts of a whole set
 * describe one release. ReadInstallerFacts loads a file, hashes it and locates its payload, which
 * splits the file into stub and payload. The stub gives StubIdentity and the product version. The
 * payload's flags choose between reading a web installer's address and probing a full or delta
 * archive. CheckSetAgrees takes every file's facts, finds the single full installer and compares
 * each file with it.
 */
#include "release/set_facts.h"

#include <string.h>

#include "io/file_system.h"
#include "io/hex_text.h"
#include "io/sha256.h"
#include "pack/installer_reader.h"
#include "pack/payload_view.h"
#include "pack/stub_version.h"
#include "payload/format/archive_format.h"
#include "payload/format/decode.h"
#include "payload/format/payload_format.h"
#include "release/release_index.h"
#include "release/signed_image.h"
#include "web/address_list.h"

namespace {

// The installer cannot read a file of 2 GiB or more.
const uint64_t kLargestInstaller = 0x7fffffff;

}  // namespace

// The copy leaves the caller's bytes untouched while the checksum and security-directory fields
// are zeroed, so a stub hashes the same before and after a signing tool fills them.
std::string StubIdentity(const uint8_t *bytes, size_t stubSize) {
  std::vector<uint8_t> stub(bytes, bytes + stubSize);
  ZeroSignatureFields(stub.data(), stub.size());
  return Sha256Hex(stub.data(), stub.size());
}

bool ReadWebAddress(const PayloadView &v, std::string *url) {
  GrowBuffer list;
  GrowInit(&list);
  const char *address = nullptr;
  // Both the decode and the parse must succeed; *url is set only then, and the buffer is released
  // on either path.
  bool ok = DecodePayloadBody(v.body, v.bodyLength, &list) == 0 && ParseAddressList(list.data, list.size, &address) == 0;
  if (ok) *url = address;
  GrowRelease(&list);
  return ok;
}

namespace {

// Whether url is an address that serves a file named name: the name is its
// end, behind a "/", "?" or "=" (the joins a URL base gets).
bool AddressServes(const std::string &url, const std::string &name) {
  if (url.size() <= name.size() || url.compare(url.size() - name.size(), name.size(), name) != 0) return false;
  char before = url[url.size() - name.size() - 1];
  return before == '/' || before == '?' || before == '=';
}

}  // namespace

bool ReadInstallerFacts(const std::string &path, InstallerFacts *f, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!ReadRegularFile(path, kLargestInstaller, &bytes, error)) return false;
  f->size = bytes.size();
  f->sha256 = Sha256Hex(bytes.data(), bytes.size());
  PayloadView v;
  if (!LocatePayloadIn(bytes.data(), bytes.size(), &v, error)) {
    *error = path + ": " + *error;
    return false;
  }
  f->stubIdentity = StubIdentity(bytes.data(), v.payloadStart);
  // An unreadable version counts as none (empty), so two such stubs still compare equal in
  // CheckSetAgrees.
  if (!ReadImageProductVersion(bytes.data(), v.payloadStart, &f->productVersion)) f->productVersion.clear();
  // Both fields are reset first so a reused InstallerFacts keeps nothing from an earlier file; the
  // web path below never sets installs.
  memset(f->installs, 0, kDigestSize);
  f->url.clear();
  if (v.flags & kFlagWebInstaller) {
    f->kind = "web";
    if (!ReadWebAddress(v, &f->url)) {
      *error = path + ": the web installer's address list is unreadable";
      return false;
    }
    return true;
  }
  InstallerProbe p;
  // ProbeInstaller reads the file again by path; any archive type other than full counts as a
  // delta.
  if (!ProbeInstaller(path, &p, error)) return false;
  f->kind = p.type == kArchiveFull ? "full" : "delta";
  memcpy(f->installs, p.identity, kDigestSize);
  return true;
}

bool CheckSetAgrees(const std::vector<NamedFacts> &files, const std::string &fullName, std::string *error) {
  const NamedFacts *full = nullptr;
  for (const NamedFacts &n : files) {
    if (n.facts.kind != "full") continue;
    if (full) {
      *error = n.name + ": a second full installer beside " + full->name;
      return false;
    }
    full = &n;
  }
  if (!full) {
    *error = "the set holds no full installer";
    return false;
  }
  // The full installer is compared with itself too, which passes. Because the checks run in this
  // order, a file with another product version is reported for that before its stub is compared.
  for (const NamedFacts &n : files) {
    const InstallerFacts &f = n.facts;
    if (f.productVersion != full->facts.productVersion) {
      *error = n.name + ": made with the stub of version " + ShownText(f.productVersion) + ", the full installer " +
               full->name + " with " + ShownText(full->facts.productVersion);
      return false;
    }
    if (f.stubIdentity != full->facts.stubIdentity) {
      *error = n.name + ": made with another stub than the full installer " + full->name;
      return false;
    }
    if (f.kind == "delta" && memcmp(f.installs, full->facts.installs, kDigestSize) != 0) {
      *error = n.name + ": a delta to another version than the full installer " + full->name + " installs";
      return false;
    }
    if (f.kind == "web" && !AddressServes(f.url, fullName)) {
      *error = n.name + ": the web installer downloads " + ShownText(f.url) + ", not the full installer " + fullName;
      return false;
    }
  }
  return true;
}
