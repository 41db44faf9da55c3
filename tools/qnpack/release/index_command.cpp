/*
 * Runs the index command's four modes over a release set folder. The default mode chooses the file
 * a client should download, from its installed identity, checks that a chosen delta would accept
 * the folder, and checks that the file still matches the index. --check compares each kept file
 * with its entry and with what its bytes show, and lists stray files. --rewrite recomputes sizes,
 * digests and ratios. Build mode indexes installers packed in separate runs, matching deltas to
 * shipped installers, renaming files and removing deltas above the ratio.
 */
#include "release/index_command.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "io/file_system.h"
#include "io/hex_text.h"
#include "io/sha256.h"
#include "pack/installer_reader.h"
#include "pack/payload_view.h"
#include "payload/format/archive_format.h"
#include "payload/format/byte_reader.h"
#include "payload/format/decode.h"
#include "payload/format/payload_format.h"
#include "release/set_facts.h"
#include "web/address_list.h"

namespace {

// The read error is replaced by a reason worded for the choice's why line; the file must be
// exactly kDigestSize bytes.
bool ReadIdentityFile(const std::string &path, uint8_t identity[kDigestSize], std::string *why) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, &bytes, &error)) {
    *why = "the client has no readable \"" + std::string(kInstalledIdentityFile) +
           "\" (installed by something else, or damaged)";
    return false;
  }
  if (bytes.size() != kDigestSize) {
    *why = "\"" + std::string(kInstalledIdentityFile) + "\" holds " + std::to_string(bytes.size()) +
           " bytes instead of " + std::to_string(kDigestSize) + " (damaged)";
    return false;
  }
  memcpy(identity, bytes.data(), kDigestSize);
  return true;
}

// Whether the files of an installed folder are those the delta was made
// from: the delta refuses the folder otherwise.
bool FolderFitsDelta(const std::string &set, const SetFile &delta, const std::string &folder, std::string *why) {
  InstallerArchive a;
  std::string error;
  if (!ReadInstallerArchive(set + "/" + delta.name, &a, &error) || a.type != kArchiveDelta) {
    // Released on this path as well; an empty error means the file was read but is not a delta.
    ReleaseInstallerArchive(&a);
    *why = error.empty() ? delta.name + ": not a delta installer" : error;
    return false;
  }
  ByteReader r, list;
  uint32_t listLength;
  ReaderInit(&r, a.rest, a.restSize);
  // The delta's rest starts with a varint length, followed by an old-file list of that many bytes.
  bool fits = ReadVarint(&r, &listLength) && TakeRange(&r, listLength, &list);
  *why = fits ? "" : delta.name + ": the old-file list is truncated";
  std::vector<uint8_t> bytes;
  while (fits && !ReaderIsEmpty(&list)) {
    OldFileRecord f;
    if (ReadOldFileRecord(&list, &f) != 0) {
      *why = delta.name + ": the old-file list is malformed";
      fits = false;
      break;
    }
    std::string name(reinterpret_cast<const char *>(f.name), f.nameLength);
    uint8_t digest[kDigestSize];
    // A file counts as the same only if it reads, has the recorded size and then the recorded
    // digest; the digest is skipped when the size already differs.
    bool same = ReadWholeFile(folder + "/" + name, &bytes, &error) && bytes.size() == f.size;
    if (same) Digest160(bytes.data(), bytes.size(), digest);
    if (!same || memcmp(digest, f.digest, kDigestSize) != 0) {
      *why = "\"" + std::string(kInstalledIdentityFile) + "\" names version " + ShownText(delta.fromVersion) +
             ", but " + ShownText(name) + " is missing or changed, so the delta would refuse the folder (code 9)";
      // The loop stops at the first missing or changed file, and why names that file.
      fits = false;
    }
  }
  ReleaseInstallerArchive(&a);
  return fits;
}

bool ReadSetIndex(const std::string &set, ReleaseIndex *index, std::string *error) {
  std::vector<uint8_t> text;
  std::string indexPath = set + "/" + kIndexFileName;
  // The index is read with a cap of kLargestIndex bytes.
  if (!ReadRegularFile(indexPath, kLargestIndex, &text, error)) return false;
  if (!ParseIndexJson(std::string(text.begin(), text.end()), index, error)) {
    *error = indexPath + ": " + *error;
    return false;
  }
  return true;
}

// What differs between a file of the set and its entry; empty when nothing.
std::string Mismatch(const std::string &set, const SetFile &f) {
  SetFile now;
  std::string error;
  std::string path = set + "/" + f.name;
  if (!DescribeSetFile(path, &now, &error)) return error;
  // The size is compared before the SHA-256, so a changed size is reported as a size.
  if (now.size != f.size)
    return path + ": " + std::to_string(now.size) + " bytes, the index says " + std::to_string(f.size);
  if (now.sha256 != f.sha256) return path + ": SHA-256 " + now.sha256 + ", the index says " + f.sha256;
  return "";
}

bool ChooseFile(const IndexOptions &o, std::string *error) {
  ReleaseIndex index;
  if (!ReadSetIndex(o.set, &index, error)) return false;
  struct stat st;
  // stat only checks that the path exists; a directory is an install folder, and anything else is
  // taken as the identity file itself.
  if (stat(o.installed.c_str(), &st) != 0) {
    *error = o.installed + ": no such install folder or \"" + kInstalledIdentityFile + "\" file";
    return false;
  }
  bool folder = IsDirectory(o.installed);
  std::string identityPath = folder ? o.installed + "/" + kInstalledIdentityFile : o.installed;
  uint8_t identity[kDigestSize];
  std::string missing;
  bool known = ReadIdentityFile(identityPath, identity, &missing);
  // When the identity file is unreadable, a null identity is passed along with the reason in
  // missing.
  SetChoice choice = ChooseSetFile(index, known ? identity : nullptr, missing);
  // Only a folder can be checked against the delta's old-file list; a bare identity file cannot
  // be.
  if (folder && choice.kind == "delta") {
    std::string why;
    if (!FolderFitsDelta(o.set, *choice.file, o.installed, &why)) {
      // A delta the folder would refuse gives way to the choice made with no identity, with why as
      // its reason.
      choice = ChooseSetFile(index, nullptr, why);
    }
  }
  // A file changed after the index was written (signed outside qnpack, say)
  // would be refused by the client that downloads it.
  std::string changed = choice.file ? Mismatch(o.set, *choice.file) : "";
  if (!changed.empty()) {
    *error = changed + "; \"qnpack index --check\" names every such file, \"--rewrite\" makes the index anew";
    return false;
  }
  // Prints the kind and the file's name, or "-" when there is none, then the reason on a second
  // line.
  printf("%s %s\nwhy: %s\n", choice.kind.c_str(), choice.file ? ShownText(choice.file->name).c_str() : "-",
         choice.why.c_str());
  fflush(stdout);
  return true;
}

const char *KindName(const std::string &kind) {
  // Any kind other than full or web is named as a delta.
  return kind == "full" ? "a full installer" : kind == "web" ? "a web installer" : "a delta installer";
}

// What the files the index names are, read from the files: each must be of
// the kind, identity and address its entry says, and the files must agree
// with each other as one release. Every fault is passed to fault (the file's
// path and what is wrong); false when there was one.
template <typename Fault>
bool IndexMatchesFiles(const std::string &set, const ReleaseIndex &index, Fault fault) {
  std::vector<NamedFacts> files;
  std::string fullName;
  bool ok = true;
  for (const SetFile &f : index.files) {
    // Dropped entries have no file in the set and are skipped.
    if (!f.dropped.empty()) continue;
    NamedFacts n;
    n.name = f.name;
    std::string error, path = set + "/" + f.name;
    // A file whose facts cannot be read is a fault; it is kept out of the cross-check, and the
    // loop goes on.
    if (!ReadInstallerFacts(path, &n.facts, &error)) {
      fault(error);
      ok = false;
      continue;
    }
    if (f.kind == "full") fullName = f.name;
    std::string wrong;
    // Only the first failing test is reported: kind, then the installed identity for full and
    // delta, then the address for web, then the stub version for full.
    if (n.facts.kind != f.kind)
      wrong = "the index calls it " + std::string(KindName(f.kind)) + ", but it is " + KindName(n.facts.kind);
    else if (f.kind != "web" && memcmp(n.facts.installs, index.installs, kDigestSize) != 0)
      wrong = "installs another version than the index says (" + HexBytes(n.facts.installs, kDigestSize) + ")";
    else if (f.kind == "web" && n.facts.url != f.url)
      wrong = "downloads " + ShownText(n.facts.url) + ", the index says " + ShownText(f.url);
    else if (f.kind == "full" && n.facts.productVersion != index.productVersion)
      wrong = "its stub has version " + ShownText(n.facts.productVersion) + ", the index says " +
              ShownText(index.productVersion);
    if (!wrong.empty()) {
      fault(path + ": " + wrong);
      ok = false;
    }
    // Files with a wrong entry still join the list, but ok is already false then, so
    // CheckSetAgrees is not run.
    files.push_back(n);
  }
  std::string error;
  if (ok && !CheckSetAgrees(files, fullName, &error)) {
    fault(set + "/" + error);
    ok = false;
  }
  return ok;
}

// Names in the set's folder that the index does not list (the index itself
// apart).
std::vector<std::string> UnlistedFiles(const std::string &set, const ReleaseIndex &index) {
  // The index's own name counts as listed.
  std::set<std::string> listed = {kIndexFileName};
  for (const SetFile &f : index.files)
    if (f.dropped.empty()) listed.insert(f.name);
  std::vector<std::string> unlisted;
  DIR *d = opendir(set.c_str());
  // An unreadable folder yields no names rather than an error.
  while (struct dirent *e = d ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && !listed.count(name)) unlisted.push_back(name);
  }
  if (d) closedir(d);
  // Names are sorted by byte order before they are printed.
  std::sort(unlisted.begin(), unlisted.end());
  return unlisted;
}

bool CheckSet(const IndexOptions &o, std::string *error) {
  ReleaseIndex index;
  if (!ReadSetIndex(o.set, &index, error)) return false;
  size_t kept = 0, differ = 0;
  for (const SetFile &f : index.files) {
    if (!f.dropped.empty()) continue;
    kept++;
    std::string changed = Mismatch(o.set, f);
    if (changed.empty()) continue;
    differ++;
    fprintf(stderr, "qnpack: %s\n", changed.c_str());
  }
  size_t wrong = 0;
  // Each fault is counted and printed, and the check goes on; the returned flag is not needed,
  // since wrong holds the count.
  IndexMatchesFiles(o.set, index, [&](const std::string &fault) {
    wrong++;
    fprintf(stderr, "qnpack: %s\n", fault.c_str());
  });
  std::vector<std::string> unlisted = UnlistedFiles(o.set, index);
  for (const std::string &name : unlisted)
    fprintf(stderr, "qnpack: %s/%s: in the set's folder, but the index does not list it\n", o.set.c_str(),
            ShownText(name).c_str());
  // Any size or digest difference, fault or stray file fails the check, and the message gives each
  // count that is not zero.
  if (differ || wrong || !unlisted.empty()) {
    *error = std::to_string(differ) + " of " + std::to_string(kept) +
             " files differ from the index (after signing, \"qnpack index --rewrite\" makes it anew)";
    if (wrong) *error += ", " + std::to_string(wrong) + " faults in what the files are";
    if (!unlisted.empty()) *error += ", " + std::to_string(unlisted.size()) + " files not listed";
    return false;
  }
  printf("%zu files match %s\n", kept, kIndexFileName);
  return true;
}

// The ratios are of the sizes now on disk, as release gives them when it
// signs; a dropped delta keeps the figures it was dropped by. The files
// must still be what the index says they are: signing changes sizes and
// digests, never kinds, identities or addresses.
bool RewriteSet(const IndexOptions &o, std::string *error) {
  ReleaseIndex index;
  if (!ReadSetIndex(o.set, &index, error)) return false;
  std::string first;
  // Only the first fault goes into the message; any fault at all leaves the index unwritten.
  if (!IndexMatchesFiles(o.set, index, [&](const std::string &fault) {
        if (first.empty()) first = fault;
      })) {
    *error = first + "; the index is not rewritten";
    return false;
  }
  uint64_t fullSize = 0;
  for (SetFile &f : index.files) {
    if (!f.dropped.empty()) continue;
    // Each kept entry's size and sha256 are overwritten from the file now on disk.
    if (!DescribeSetFile(o.set + "/" + f.name, &f, error)) return false;
    if (f.kind == "full") fullSize = f.size;
  }
  for (SetFile &f : index.files)
    if (f.dropped.empty()) f.ratio = fullSize ? static_cast<double>(f.size) / fullSize : 0;
  if (!WriteSetIndex(o.set, index, error)) return false;
  printf("%s written anew\n", kIndexFileName);
  return true;
}

// ---- The index of installers made by separate runs --------------------------

struct FoundFile {
  std::string file;  // its name in the set as found
  SetFile entry;
  // Taken from the installer's archive, and compared with the full installer's identity and with
  // each shipped installer's.
  uint8_t identity[kDigestSize];  // the archive's: what it installs
};

// name -> size and digest of each file an old version installs.
typedef std::map<std::string, std::pair<uint32_t, std::string>> OldFiles;

bool ReadOldFiles(const std::string &path, OldFiles *files, std::string *error) {
  InstallerArchive a;
  if (!ReadFullInstaller(path, &a, error)) return false;
  ByteReader r;
  ReaderInit(&r, a.rest, a.restSize);
  ArchiveEntry e;
  // Entries are read until the rest is empty or an entry fails to parse; a parse failure simply
  // ends the list.
  while (!ReaderIsEmpty(&r) && ReadArchiveEntry(&r, &e) == 0) {
    uint8_t digest[kDigestSize];
    Digest160(e.data, e.size, digest);
    (*files)[std::string(reinterpret_cast<const char *>(e.name), e.nameLength)] = {e.size, HexBytes(digest, kDigestSize)};
  }
  ReleaseInstallerArchive(&a);
  return true;
}

// Whether every file a delta reads is in the old version, the same.
bool DeltaReads(const std::string &path, const OldFiles &old, std::string *error, bool *fits) {
  InstallerArchive a;
  if (!ReadInstallerArchive(path, &a, error)) return false;
  ByteReader r, list;
  uint32_t listLength;
  ReaderInit(&r, a.rest, a.restSize);
  // A truncated length or range sets both ok and fits to false, and ok being false gives the
  // malformed error.
  bool ok = ReadVarint(&r, &listLength) && TakeRange(&r, listLength, &list);
  *fits = ok;
  while (ok && *fits && !ReaderIsEmpty(&list)) {
    OldFileRecord f;
    if (ReadOldFileRecord(&list, &f) != 0) {
      ok = false;
      break;
    }
    auto it = old.find(std::string(reinterpret_cast<const char *>(f.name), f.nameLength));
    *fits = it != old.end() && it->second.first == f.size && it->second.second == HexBytes(f.digest, kDigestSize);
  }
  ReleaseInstallerArchive(&a);
  // Only a malformed list is an error; a delta that does not fit returns true with *fits false.
  if (!ok) *error = path + ": the old-file list is malformed";
  return ok;
}

// Sorts the set's files into the full installer, the web installer and the
// deltas, each with its size and SHA-256.
bool FindSetFiles(const std::string &set, FoundFile *full, FoundFile *web, std::vector<FoundFile> *deltas,
                  std::string *error) {
  std::vector<TreeFile> files;
  if (!ListTreeFiles(set, &files, error)) return false;
  // The files are sorted by name, so they are met in a fixed order and a second installer of one
  // kind is named beside the first by name.
  std::sort(files.begin(), files.end(), [](const TreeFile &a, const TreeFile &b) { return a.name < b.name; });
  full->file.clear();
  web->file.clear();
  for (const TreeFile &t : files) {
    std::string path = set + "/" + t.name;
    // A set that already holds an index is refused; build mode makes one only where none exists.
    if (t.name == kIndexFileName) {
      *error = path + ": the set has an index already (\"--rewrite\" makes it anew after signing)";
      return false;
    }
    std::vector<uint8_t> bytes;
    PayloadView v;
    FoundFile f;
    f.file = t.name;
    if (!ReadWholeFile(path, &bytes, error) || !DescribeSetFile(path, &f.entry, error)) return false;
    // Where the payload lies, and its header flags, decide the file's kind.
    if (!LocatePayloadIn(bytes.data(), bytes.size(), &v, error)) {
      *error = path + ": " + *error;
      return false;
    }
    FoundFile *slot;
    // The web flag in the payload header marks a web installer; otherwise the archive type tells
    // full from delta.
    if (v.flags & kFlagWebInstaller) {
      f.entry.kind = "web";
      if (!ReadWebAddress(v, &f.entry.url)) {
        *error = path + ": the web installer's address list is unreadable";
        return false;
      }
      slot = web;
    } else {
      InstallerProbe p;
      if (!ProbeInstaller(path, &p, error)) return false;
      f.entry.kind = p.type == kArchiveFull ? "full" : "delta";
      f.entry.fromVersion = p.productVersion;  // the new version, for the full installer
      memcpy(f.identity, p.identity, kDigestSize);
      if (p.type == kArchiveDelta) {
        deltas->push_back(f);
        continue;
      }
      slot = full;
    }
    // Only one full and one web installer may be present, while deltas may be many.
    if (!slot->file.empty()) {
      *error = path + ": a second " + f.entry.kind + " installer beside " + slot->file;
      return false;
    }
    *slot = f;
  }
  // Both are required; when both are missing, the message names the full installer.
  if (full->file.empty() || web->file.empty()) {
    *error = set + ": holds no " + (full->file.empty() ? "full" : "web") + " installer";
    return false;
  }
  return true;
}

// For each shipped version, the delta in the set that reads its files:
// deltaOf[i] indexes deltas, or -1 when version i is the new one.
bool MatchDeltas(const IndexOptions &o, const std::vector<InstallerProbe> &probes, const FoundFile &full,
                 const std::vector<FoundFile> &deltas, std::vector<int> *deltaOf, std::string *error) {
  std::vector<int> owner(deltas.size(), -1);
  deltaOf->assign(probes.size(), -1);
  for (const FoundFile &d : deltas) {
    // Every delta must install exactly what the full installer installs.
    if (memcmp(d.identity, full.identity, kDigestSize) != 0) {
      *error = o.set + "/" + d.file + ": a delta to another version than " + full.file;
      return false;
    }
  }
  for (size_t i = 0; i < probes.size(); i++) {
    // A shipped installer with the new identity needs no delta, and its deltaOf stays -1.
    if (memcmp(probes[i].identity, full.identity, kDigestSize) == 0) continue;
    OldFiles old;
    // o.previous[i] is read as a full installer to list the files and digests that version holds.
    if (!ReadOldFiles(o.previous[i], &old, error)) return false;
    for (size_t d = 0; d < deltas.size(); d++) {
      bool fits = false;
      if (!DeltaReads(o.set + "/" + deltas[d].file, old, error, &fits)) return false;
      if (!fits) continue;
      // Each version gets one delta and each delta one version: a second match in either direction
      // is ambiguous and fails, e.g. two deltas fitting version 0 fail at the second.
      if ((*deltaOf)[i] >= 0 || owner[d] >= 0) {
        *error = o.set + "/" + deltas[d].file + ": cannot tell which shipped version it updates (" +
                 o.previous[owner[d] >= 0 ? owner[d] : i] + " or another)";
        return false;
      }
      (*deltaOf)[i] = static_cast<int>(d);
      owner[d] = static_cast<int>(i);
    }
    if ((*deltaOf)[i] < 0) {
      *error = o.previous[i] + ": the set holds no delta from it";
      return false;
    }
  }
  // A delta that fits no shipped version is refused as well.
  for (size_t d = 0; d < deltas.size(); d++) {
    if (owner[d] < 0) {
      *error = o.set + "/" + deltas[d].file + ": updates none of the shipped installers given with --previous";
      return false;
    }
  }
  return true;
}

// The same entries, order and names release gives a set of these inputs:
// files renamed to the set's names, deltas above the ratio removed.
bool BuildSetIndex(const IndexOptions &o, std::string *error) {
  FoundFile full, web;
  std::vector<FoundFile> deltas;
  std::vector<InstallerProbe> probes;
  std::vector<int> deltaOf;
  if (!FindSetFiles(o.set, &full, &web, &deltas, error) || !ProbeShippedInstallers(o.previous, &probes, error) ||
      !MatchDeltas(o, probes, full, deltas, &deltaOf, error))
    return false;
  std::string version = full.entry.fromVersion;
  // At this point the full installer's fromVersion holds its own ProductVersion, as FindSetFiles
  // stored it.
  if (version.empty()) {
    *error = o.set + "/" + full.file + ": no ProductVersion in its stub's version resource";
    return false;
  }
  std::vector<OldVersion> old(probes.size());
  for (size_t i = 0; i < probes.size(); i++) {
    old[i].productVersion = probes[i].productVersion;
    memcpy(old[i].identity, probes[i].identity, kDigestSize);
  }
  std::vector<NamedFacts> facts;
  // Facts are gathered for full, web and then the deltas, and checked as one release against the
  // name the full installer will be given.
  for (const FoundFile *f : {&full, &web}) facts.push_back({f->file, {}});
  for (const FoundFile &d : deltas) facts.push_back({d.file, {}});
  for (NamedFacts &n : facts)
    if (!ReadInstallerFacts(o.set + "/" + n.name, &n.facts, error)) return false;
  if (!CheckSetAgrees(facts, FullInstallerName(version), error)) {
    *error = o.set + "/" + *error;
    return false;
  }
  // names[i] is the set name of the delta from old version i.
  std::vector<std::string> names = DeltaInstallerNames(version, old);
  ReleaseIndex index;
  index.productVersion = version;
  memcpy(index.installs, full.identity, kDigestSize);
  // fromVersion carried the new version this far and is cleared so that the full entry does not
  // keep it.
  full.entry.fromVersion.clear();
  full.entry.name = FullInstallerName(version);
  web.entry.name = WebInstallerName(version);
  std::vector<FoundFile> rows = {full, web}, deltaRows;
  for (size_t i = 0; i < probes.size(); i++) {
    FoundFile row;
    if (deltaOf[i] >= 0) row = deltas[deltaOf[i]];
    else row.entry.dropped = kSameFilesReason;
    row.entry.kind = "delta";
    row.entry.name = names[i];
    row.entry.fromVersion = probes[i].productVersion;
    memcpy(row.entry.required, probes[i].identity, kDigestSize);
    deltaRows.push_back(row);
  }
  // Deltas follow full and web, ordered by their new names.
  std::sort(deltaRows.begin(), deltaRows.end(),
            [](const FoundFile &a, const FoundFile &b) { return a.entry.name < b.entry.name; });
  rows.insert(rows.end(), deltaRows.begin(), deltaRows.end());
  for (FoundFile &row : rows) {
    SetFile &f = row.entry;
    memcpy(f.installs, index.installs, kDigestSize);
    f.ratio = full.entry.size ? static_cast<double>(f.size) / full.entry.size : 0;
    // A kept delta that KeepDelta rejects for maxDeltaRatio is dropped, and its file is removed
    // from the set.
    if (f.kind == "delta" && f.dropped.empty() && !KeepDelta(f.size, full.entry.size, o.maxDeltaRatio)) {
      f.dropped = TooLargeReason(o.maxDeltaRatio);
      if (remove((o.set + "/" + row.file).c_str()) != 0) {
        *error = o.set + "/" + row.file + ": cannot remove the delta that is not kept";
        return false;
      }
    }
    // Dropped rows keep no name or digest; kept rows are renamed from the name found to the set
    // name when the two differ.
    if (!f.dropped.empty()) {
      f.name.clear();
      f.sha256.clear();
    } else if (row.file != f.name && !RenameInPlace(o.set + "/" + row.file, o.set + "/" + f.name, error)) {
      return false;
    }
  }
  // stable_partition moves dropped rows after the kept ones, keeping the order within each group.
  std::stable_partition(rows.begin(), rows.end(), [](const FoundFile &r) { return r.entry.dropped.empty(); });
  for (const FoundFile &row : rows) index.files.push_back(row.entry);
  if (!WriteSetIndex(o.set, index, error)) return false;
  fputs(SummaryTable(index, {}).c_str(), stdout);
  fflush(stdout);
  return true;
}

}  // namespace

bool DescribeSetFile(const std::string &path, SetFile *f, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  // Size and SHA-256 come from one whole read of the file.
  f->size = bytes.size();
  f->sha256 = Sha256Hex(bytes.data(), bytes.size());
  return true;
}

bool WriteSetIndex(const std::string &set, const ReleaseIndex &index, std::string *error) {
  // The JSON goes to a pending file that is committed only after the whole text has been written.
  std::string json = IndexJson(index);
  PendingFile out;
  return PendingOpen(&out, set + "/" + kIndexFileName, error) && PendingWrite(&out, json.data(), json.size(), error) &&
         PendingCommit(&out, error);
}

bool RunIndex(const IndexOptions &o, std::string *error) {
  switch (o.mode) {
    case kIndexCheck:
      return CheckSet(o, error);
    case kIndexRewrite:
      return RewriteSet(o, error);
    case kIndexBuild:
      return BuildSetIndex(o, error);
    // Any other mode is the choosing mode.
    default:
      return ChooseFile(o, error);
  }
}
