#include "release/release_command.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "pack/archive_writer.h"
#include "io/file_system.h"
#include "io/hex_text.h"
#include "pack/installer_reader.h"
#include "pack/installer_writer.h"
#include "io/job_pool.h"
#include "pack/pack_steps.h"
#include "pack/packed_tree.h"
#include "payload/archive_format.h"
#include "payload/byte_reader.h"
#include "payload/payload_format.h"
#include "release/release_index.h"
#include "io/sha256.h"
#include "pack/stub_version.h"

namespace {

const uint64_t kMiB = 1u << 20;
const uint32_t kDefaultMemoryMib = 4096;

// What a job holds at its peak, estimated from its input sizes: the LZMA
// encoder's match finder needs about 12 bytes per dictionary byte, the
// suffix array 4 bytes per old byte beside the old archive itself, and the
// archive, its filtered copy and two bodies stay below 3 times the new size.
uint64_t EncoderBytes(uint64_t input, uint32_t dictMib) {
  return 12 * std::min<uint64_t>(input, static_cast<uint64_t>(dictMib) * kMiB) + 16 * kMiB;
}
uint64_t FullJobBytes(uint64_t newSize, uint32_t dictMib) { return 3 * newSize + EncoderBytes(newSize, dictMib); }
uint64_t DeltaJobBytes(uint64_t oldSize, uint64_t newSize, uint32_t dictMib) {
  return std::max(5 * oldSize + 2 * newSize, 3 * newSize + EncoderBytes(newSize, dictMib));
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Shared {
  const PackOptions *o;
  std::vector<uint8_t> stub;
  std::vector<uint8_t> newSequence;
  std::string staging;
  std::atomic<bool> failed{false};
};

struct JobResult {
  bool ok = false;
  std::string error;
  double seconds = 0;
  std::string part;  // file in the staging folder; empty when none was written
  uint8_t oldIdentity[kDigestSize];
  bool same = false;  // the old version is the new one: no delta
  ProgressLine progress;
};

bool WriteSetFile(const Shared &s, const std::string &name, uint16_t flags, const std::vector<uint8_t> &body,
                  std::string *error) {
  PendingFile out;
  return PendingOpen(&out, s.staging + "/" + name, error) && WriteInstaller(&out, s.stub, flags, body, error);
}

void FullJob(Shared *s, JobResult *r) {
  auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> archive, body;
  BuildFullArchive(s->newSequence, &archive);
  r->part = "part-full.exe";
  r->ok = CheckDecodedSize(archive, &r->error) &&
          Compress(&archive, kFilterX86, SettingsWithDictionary(s->o->dictMib), &r->progress, &body, &r->error) &&
          WriteSetFile(*s, r->part, 0, body, &r->error);
  r->seconds = Seconds(start);
  if (!r->ok) s->failed = true;
}

void DeltaJob(Shared *s, size_t index, JobResult *r) {
  auto start = std::chrono::steady_clock::now();
  const std::string &path = s->o->previous[index];
  std::vector<uint8_t> archive, body;
  InstallerArchive old;
  r->ok = ReadFullInstaller(path, &old, &r->error);
  if (r->ok) {
    memcpy(r->oldIdentity, old.identity, kDigestSize);
    uint8_t newIdentity[kDigestSize];
    Digest160(s->newSequence.data(), s->newSequence.size(), newIdentity);
    r->same = memcmp(newIdentity, old.identity, kDigestSize) == 0;
    if (!r->same) {
      r->ok = BuildDeltaArchiveFrom(old.rest, old.restSize, s->newSequence.data(),
                                    static_cast<uint32_t>(s->newSequence.size()), 1, &r->progress, &archive,
                                    &r->error);
    }
    ReleaseInstallerArchive(&old);
  }
  if (r->ok && !r->same) {
    r->part = "part-" + std::to_string(index) + ".exe";
    // The deltas run side by side already, one thread each.
    r->ok = CompressDeltaArchive(&archive, SettingsWithDictionary(s->o->dictMib), 1, &r->progress, &body,
                                 &r->error) &&
            WriteSetFile(*s, r->part, 0, body, &r->error);
  }
  if (!r->ok && r->error.find(path) == std::string::npos) r->error = "the delta from " + path + ": " + r->error;
  r->seconds = Seconds(start);
  if (!r->ok) s->failed = true;
}

// Size and SHA-256 of a finished file, read back from the disk.
bool DescribeWritten(const std::string &path, SetFile *f, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  f->size = bytes.size();
  f->sha256 = Sha256Hex(bytes.data(), bytes.size());
  return true;
}

std::string JoinUrl(const std::string &base, const std::string &name) {
  return base.back() == '/' ? base + name : base + "/" + name;
}

// The label a delta's name carries: the old version, with the start of its
// identity when two old versions carry the same version text.
std::vector<std::string> DeltaLabels(const std::vector<InstallerProbe> &probes, const std::vector<JobResult> &deltas) {
  std::vector<std::string> labels;
  for (size_t i = 0; i < probes.size(); i++) {
    bool clash = probes[i].productVersion.empty();
    for (size_t j = 0; j < probes.size(); j++)
      clash = clash || (j != i && probes[j].productVersion == probes[i].productVersion);
    std::string id = HexBytes(deltas[i].oldIdentity, kDigestSize).substr(0, 12);
    labels.push_back(probes[i].productVersion.empty() ? id
                     : clash                          ? probes[i].productVersion + "-" + id
                                                      : probes[i].productVersion);
  }
  return labels;
}

struct SetRow {
  SetFile file;
  double seconds;
  std::string part;
};

// Names, sizes, digests and ratios of the finished jobs; the kept files
// renamed to their names, the dropped ones removed.
bool AssembleIndex(const Shared &s, const std::string &version, const std::vector<InstallerProbe> &probes,
                   const JobResult &full, const std::vector<JobResult> &deltas, double webSeconds, ReleaseIndex *index,
                   std::vector<double> *seconds, std::string *error) {
  const PackOptions &o = *s.o;
  index->productVersion = version;
  Digest160(s.newSequence.data(), s.newSequence.size(), index->installs);
  std::vector<SetRow> rows(2);
  rows[0].file.kind = "full";
  rows[0].file.name = FullInstallerName(version);
  rows[0].seconds = full.seconds;
  rows[0].part = full.part;
  rows[1].file.kind = "web";
  rows[1].file.name = WebInstallerName(version);
  rows[1].file.url = JoinUrl(o.urlBase, rows[0].file.name);
  rows[1].seconds = webSeconds;
  if (!DescribeWritten(s.staging + "/" + full.part, &rows[0].file, error) ||
      !DescribeWritten(s.staging + "/" + rows[1].file.name, &rows[1].file, error))
    return false;
  std::vector<std::string> labels = DeltaLabels(probes, deltas);
  std::vector<SetRow> deltaRows;
  for (size_t i = 0; i < deltas.size(); i++) {
    for (size_t j = 0; j < i; j++) {
      if (memcmp(deltas[i].oldIdentity, deltas[j].oldIdentity, kDigestSize) == 0) {
        *error = o.previous[i] + ": installs the same files as " + o.previous[j] + "; give each shipped version once";
        return false;
      }
    }
    SetRow row;
    row.file.kind = "delta";
    row.file.name = DeltaInstallerName(version, labels[i]);
    row.file.fromVersion = probes[i].productVersion;
    memcpy(row.file.required, deltas[i].oldIdentity, kDigestSize);
    row.seconds = deltas[i].seconds;
    row.part = deltas[i].part;
    if (deltas[i].same) row.file.dropped = "it installs the same files as the new version";
    else if (!DescribeWritten(s.staging + "/" + row.part, &row.file, error)) return false;
    deltaRows.push_back(row);
  }
  std::sort(deltaRows.begin(), deltaRows.end(), [](const SetRow &a, const SetRow &b) {
    return a.file.name < b.file.name;
  });
  rows.insert(rows.end(), deltaRows.begin(), deltaRows.end());
  uint64_t fullSize = rows[0].file.size;
  for (SetRow &row : rows) {
    memcpy(row.file.installs, index->installs, kDigestSize);
    row.file.ratio = fullSize ? static_cast<double>(row.file.size) / fullSize : 0;
    if (row.file.kind == "delta" && row.file.dropped.empty() && !KeepDelta(row.file.size, fullSize, o.maxDeltaRatio)) {
      char why[96];
      snprintf(why, sizeof why, "larger than %g times the full installer", o.maxDeltaRatio);
      row.file.dropped = why;
    }
    if (!row.file.dropped.empty()) {
      if (!row.part.empty()) remove((s.staging + "/" + row.part).c_str());
      row.file.name.clear();
      row.file.sha256.clear();
    } else if (!row.part.empty() &&
               !RenameInPlace(s.staging + "/" + row.part, s.staging + "/" + row.file.name, error)) {
      return false;
    }
  }
  // Dropped deltas go last, as in the index.
  std::stable_partition(rows.begin(), rows.end(), [](const SetRow &r) { return r.file.dropped.empty(); });
  for (const SetRow &row : rows) {
    index->files.push_back(row.file);
    seconds->push_back(row.seconds);
  }
  return true;
}

bool WriteIndex(const std::string &staging, const ReleaseIndex &index, std::string *error) {
  std::string json = IndexJson(index);
  PendingFile out;
  return PendingOpen(&out, staging + "/" + kIndexFileName, error) && PendingWrite(&out, json.data(), json.size(), error) &&
         PendingCommit(&out, error);
}

bool BuildSet(Shared *s, const std::string &version, ProgressLine *progress, ReleaseIndex *index,
              std::vector<double> *seconds, std::string *error) {
  const PackOptions &o = *s->o;
  std::vector<InstallerProbe> probes(o.previous.size());
  for (size_t i = 0; i < o.previous.size(); i++)
    if (!ProbeInstaller(o.previous[i], &probes[i], error)) return false;

  auto webStart = std::chrono::steady_clock::now();
  std::vector<uint8_t> list, webBody;
  BuildAddressList({JoinUrl(o.urlBase, FullInstallerName(version))}, &list);
  ProgressLine quiet = {false, "", -1};
  if (!Compress(&list, kFilterNone, SettingsWithDictionary(o.dictMib), &quiet, &webBody, error) ||
      !WriteSetFile(*s, WebInstallerName(version), kFlagWebInstaller, webBody, error))
    return false;
  double webSeconds = Seconds(webStart);

  ProgressBoard board;
  JobResult full;
  std::vector<JobResult> deltas(o.previous.size());
  std::vector<PoolJob> jobs;
  uint64_t newSize = s->newSequence.size();
  full.progress = {progress->enabled, "", -1, &board, 0, "full installer"};
  jobs.push_back({FullJobBytes(newSize, o.dictMib), [s, &full] { FullJob(s, &full); }});
  for (size_t i = 0; i < deltas.size(); i++) {
    std::string from = probes[i].productVersion.empty() ? o.previous[i] : probes[i].productVersion;
    deltas[i].progress = {progress->enabled, "", -1, &board, i + 1, "delta from " + from};
    jobs.push_back({DeltaJobBytes(probes[i].decodedSize, newSize, o.dictMib), [s, i, &deltas] {
                      DeltaJob(s, i, &deltas[i]);
                    }});
  }
  unsigned parallel = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
  uint64_t budget = static_cast<uint64_t>(o.memoryMib ? o.memoryMib : kDefaultMemoryMib) * kMiB;
  // The new tree is held once for all jobs.
  budget = budget > newSize ? budget - newSize : 0;
  RunPoolJobs(jobs, parallel, budget, &s->failed);
  // The first input that failed, in the order given, names the failure;
  // jobs kept from starting after it have no error of their own.
  std::vector<const JobResult *> order(1, &full);
  for (const JobResult &d : deltas) order.push_back(&d);
  for (const JobResult *r : order) {
    if (!r->ok && !r->error.empty()) {
      *error = r->error;
      return false;
    }
  }
  return AssembleIndex(*s, version, probes, full, deltas, webSeconds, index, seconds, error) &&
         WriteIndex(s->staging, *index, error);
}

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
    ReleaseInstallerArchive(&a);
    *why = error.empty() ? delta.name + ": not a delta installer" : error;
    return false;
  }
  ByteReader r, list;
  uint32_t listLength;
  ReaderInit(&r, a.rest, a.restSize);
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
    bool same = ReadWholeFile(folder + "/" + name, &bytes, &error) && bytes.size() == f.size;
    if (same) Digest160(bytes.data(), bytes.size(), digest);
    if (!same || memcmp(digest, f.digest, kDigestSize) != 0) {
      *why = "\"" + std::string(kInstalledIdentityFile) + "\" names version " + delta.fromVersion + ", but " + name +
             " is missing or changed, so the delta would refuse the folder (code 9)";
      fits = false;
    }
  }
  ReleaseInstallerArchive(&a);
  return fits;
}

}  // namespace

bool RunRelease(const PackOptions &o, ProgressLine *progress, std::string *error) {
  Shared s;
  s.o = &o;
  if (!ReadStub(o.stub, &s.stub, error)) return false;
  std::string version;
  if (!ReadImageProductVersion(s.stub.data(), static_cast<uint32_t>(s.stub.size()), &version) || version.empty()) {
    *error = o.stub + ": no ProductVersion in the stub's version resource; the set is named after it";
    return false;
  }
  {
    PackedTree tree;
    ProgressStart(progress, "reading files");
    bool read = ReadPackedTree(o.neu, &tree, error);
    ProgressEnd(progress);
    if (!read) return false;
    s.newSequence.swap(tree.sequence);
  }
  if (!MakeStagingDirectory(o.out, &s.staging, error)) return false;
  ReleaseIndex index;
  std::vector<double> seconds;
  bool ok = BuildSet(&s, version, progress, &index, &seconds, error) &&
            CommitStagingDirectory(s.staging, o.out, error);
  if (!ok) {
    RemoveStagingDirectory(s.staging);
    return false;
  }
  fputs(SummaryTable(index, seconds).c_str(), stdout);
  fflush(stdout);
  return true;
}

bool RunIndex(const PackOptions &o, std::string *error) {
  std::vector<uint8_t> text;
  std::string indexPath = o.set + "/" + kIndexFileName;
  ReleaseIndex index;
  if (!ReadWholeFile(indexPath, &text, error)) return false;
  if (!ParseIndexJson(std::string(text.begin(), text.end()), &index, error)) {
    *error = indexPath + ": " + *error;
    return false;
  }
  bool folder = IsDirectory(o.installed);
  std::string identityPath = folder ? o.installed + "/" + kInstalledIdentityFile : o.installed;
  uint8_t identity[kDigestSize];
  std::string missing;
  bool known = ReadIdentityFile(identityPath, identity, &missing);
  SetChoice choice = ChooseSetFile(index, known ? identity : nullptr, missing);
  if (folder && choice.kind == "delta") {
    std::string why;
    if (!FolderFitsDelta(o.set, *choice.file, o.installed, &why)) {
      choice = ChooseSetFile(index, nullptr, why);
    }
  }
  printf("%s %s\nwhy: %s\n", choice.kind.c_str(), choice.file ? choice.file->name.c_str() : "-", choice.why.c_str());
  fflush(stdout);
  return true;
}
