#include "release/release_command.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "io/file_system.h"
#include "io/hex_text.h"
#include "io/interrupt_cleanup.h"
#include "io/job_pool.h"
#include "io/sha256.h"
#include "io/staging_folder.h"
#include "pack/archive_writer.h"
#include "pack/installer_reader.h"
#include "pack/installer_writer.h"
#include "pack/pack_steps.h"
#include "pack/packed_tree.h"
#include "pack/stub_version.h"
#include "payload/format/archive_format.h"
#include "payload/format/byte_reader.h"
#include "payload/format/payload_format.h"
#include "release/index_command.h"
#include "release/command_words.h"
#include "release/release_index.h"
#include "release/sign_command.h"
#include "release/url_base.h"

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
// A kind other than plain predicts the old archive in a copy of its own, and
// the dictionary patch's coder holds its binary-tree match finder over old
// and new together: about 11.5 bytes per byte of both.
uint64_t DeltaJobBytes(uint64_t oldSize, uint64_t newSize, uint32_t dictMib, PatchKind kind) {
  uint64_t bytes = std::max(5 * oldSize + 2 * newSize, 3 * newSize + EncoderBytes(newSize, dictMib));
  if (kind == kPatchPlain) return bytes;
  return oldSize + std::max(bytes, 12 * (oldSize + newSize) + oldSize + newSize);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Shared {
  const ReleaseOptions *o;
  std::vector<uint8_t> stub;
  std::vector<uint8_t> newSequence;
  std::string staging;
  std::vector<std::string> names;  // the full installer's, then each delta's in the order given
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

// Writes an installer of the set and signs it when a sign command is given;
// label names it in errors.
bool WriteSetFile(const Shared &s, const std::string &name, const std::string &label, uint16_t flags,
                  const std::vector<uint8_t> &body, std::string *error) {
  PendingFile out;
  std::string path = s.staging + "/" + name;
  return PendingOpen(&out, path, error) && WriteInstaller(&out, s.stub, flags, body, error) &&
         (s.o->signCommand.empty() || SignInstaller(s.o->signCommand, path, label, error));
}

// A job that cannot get memory or a thread fails as an error of its own,
// naming what it was making, instead of ending the whole process.
template <typename Work>
void Guarded(Shared *s, JobResult *r, const std::string &what, Work work) {
  try {
    work();
  } catch (const std::bad_alloc &) {
    r->ok = false;
    r->error = what + ": out of memory (lower --jobs or --memory-mib, or give the machine more memory)";
  } catch (const std::exception &e) {
    r->ok = false;
    r->error = what + ": " + e.what();
  }
  if (!r->ok && r->error.find(what) == std::string::npos) r->error = what + ": " + r->error;
  if (!r->ok) s->failed = true;
}

void FullJob(Shared *s, JobResult *r) {
  auto start = std::chrono::steady_clock::now();
  const std::string &name = s->names[0];
  std::vector<uint8_t> archive, body;
  BuildFullArchive(s->newSequence, &archive);
  r->part = "part-full.exe";
  r->ok = CheckDecodedSize(archive, &r->error) &&
          Compress(&archive, kFilterX86, SettingsWithDictionary(s->o->dictMib), &r->progress, &body, &r->error) &&
          WriteSetFile(*s, r->part, name, 0, body, &r->error);
  r->seconds = Seconds(start);
  if (!r->ok) s->failed = true;
}

void DeltaJob(Shared *s, size_t index, JobResult *r) {
  auto start = std::chrono::steady_clock::now();
  const std::string &path = s->o->previous[index];
  std::vector<uint8_t> body;
  std::vector<std::vector<uint8_t>> archives;
  InstallerArchive old;
  r->ok = ReadFullInstaller(path, &old, &r->error);
  if (r->ok) {
    memcpy(r->oldIdentity, old.identity, kDigestSize);
    uint8_t newIdentity[kDigestSize];
    Digest160(s->newSequence.data(), s->newSequence.size(), newIdentity);
    r->same = memcmp(newIdentity, old.identity, kDigestSize) == 0;
    if (!r->same) {
      // Only the plain patch alone leaves the old sequence it is made from
      // as it is and reads the installer's bytes; the other kinds predict
      // it in a copy.
      bool predict = s->o->patchKind != kPatchPlain;
      std::vector<uint8_t> copy;
      if (predict) copy.assign(old.rest, old.rest + old.restSize);
      uint8_t *oldSequence = predict ? copy.data() : const_cast<uint8_t *>(old.rest);
      r->ok = BuildDeltaArchives(oldSequence, old.restSize, s->newSequence.data(),
                                 static_cast<uint32_t>(s->newSequence.size()), 1, s->o->patchKind, &r->progress,
                                 &archives, &r->error);
    }
    ReleaseInstallerArchive(&old);
  }
  if (r->ok && !r->same) {
    r->part = "part-" + std::to_string(index) + ".exe";
    // The deltas run side by side already, one thread each.
    r->ok = CompressDeltaArchive(&archives, SettingsWithDictionary(s->o->dictMib), 1, &r->progress, &body,
                                 &r->error) &&
            WriteSetFile(*s, r->part, s->names[index + 1], 0, body, &r->error);
  }
  if (!r->ok && r->error.find(path) == std::string::npos) r->error = "the delta from " + path + ": " + r->error;
  r->seconds = Seconds(start);
  if (!r->ok) s->failed = true;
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
  const ReleaseOptions &o = *s.o;
  index->productVersion = version;
  Digest160(s.newSequence.data(), s.newSequence.size(), index->installs);
  std::vector<SetRow> rows(2);
  rows[0].file.kind = "full";
  rows[0].file.name = s.names[0];
  rows[0].seconds = full.seconds;
  rows[0].part = full.part;
  rows[1].file.kind = "web";
  rows[1].file.name = WebInstallerName(version);
  rows[1].file.url = JoinUrl(o.urlBase, rows[0].file.name);
  rows[1].seconds = webSeconds;
  if (!DescribeSetFile(s.staging + "/" + full.part, &rows[0].file, error) ||
      !DescribeSetFile(s.staging + "/" + rows[1].file.name, &rows[1].file, error))
    return false;
  std::vector<SetRow> deltaRows;
  for (size_t i = 0; i < deltas.size(); i++) {
    SetRow row;
    row.file.kind = "delta";
    row.file.name = s.names[i + 1];
    row.file.fromVersion = probes[i].productVersion;
    memcpy(row.file.required, deltas[i].oldIdentity, kDigestSize);
    row.seconds = deltas[i].seconds;
    row.part = deltas[i].part;
    if (deltas[i].same) row.file.dropped = kSameFilesReason;
    else if (!DescribeSetFile(s.staging + "/" + row.part, &row.file, error)) return false;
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
      row.file.dropped = TooLargeReason(o.maxDeltaRatio);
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

// A sign command may write anywhere it likes; the set is published only
// when its folder holds the index and the files it names, nothing else.
bool HoldsOnlyTheSet(const std::string &staging, const ReleaseIndex &index, std::string *error) {
  std::set<std::string> expected = {kIndexFileName, kStagingMarker};
  for (const SetFile &f : index.files)
    if (f.dropped.empty()) expected.insert(f.name);
  DIR *d = opendir(staging.c_str());
  if (!d) {
    *error = staging + ": cannot list: " + strerror(errno);
    return false;
  }
  std::string stray;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    struct stat st;
    if (name == "." || name == "..") continue;
    if (!expected.count(name) || lstat((staging + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      stray = name;
      break;
    }
  }
  closedir(d);
  if (stray.empty()) return true;
  *error = stray + ": appeared in the set beside the files it names (written by the sign command?); "
           "the set is not published";
  return false;
}

bool BuildSet(Shared *s, const std::string &version, const std::vector<InstallerProbe> &probes, ProgressLine *progress,
              ReleaseIndex *index, std::vector<double> *seconds, std::string *error) {
  const ReleaseOptions &o = *s->o;

  auto webStart = std::chrono::steady_clock::now();
  std::vector<uint8_t> list, webBody;
  BuildAddressList({JoinUrl(o.urlBase, FullInstallerName(version))}, &list);
  ProgressLine quiet = {false, "", -1};
  if (!Compress(&list, kFilterNone, SettingsWithDictionary(o.dictMib), &quiet, &webBody, error) ||
      !WriteSetFile(*s, WebInstallerName(version), WebInstallerName(version), kFlagWebInstaller, webBody, error))
    return false;
  double webSeconds = Seconds(webStart);

  ProgressBoard board;
  board.plain = progress->plain;
  JobResult full;
  std::vector<JobResult> deltas(o.previous.size());
  std::vector<PoolJob> jobs;
  uint64_t newSize = s->newSequence.size();
  full.progress = {progress->enabled, "", -1, &board, 0, "full installer"};
  jobs.push_back({FullJobBytes(newSize, o.dictMib), [s, &full] {
                    Guarded(s, &full, "the full installer", [&] { FullJob(s, &full); });
                  }});
  for (size_t i = 0; i < deltas.size(); i++) {
    std::string from = probes[i].productVersion.empty() ? o.previous[i] : probes[i].productVersion;
    deltas[i].progress = {progress->enabled, "", -1, &board, i + 1, "delta from " + from};
    jobs.push_back({DeltaJobBytes(probes[i].decodedSize, newSize, o.dictMib, o.patchKind), [s, i, &deltas] {
                      Guarded(s, &deltas[i], "the delta from " + s->o->previous[i], [&] { DeltaJob(s, i, &deltas[i]); });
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
         WriteSetIndex(s->staging, *index, error) && HoldsOnlyTheSet(s->staging, *index, error);
}

}  // namespace

namespace {

// Staging folders of runs that were killed (or lost their machine) stay
// beside OUTDIR; they are named, and removed when asked.
void ReportStaleStaging(const std::string &out, bool clean) {
  for (const std::string &path : StaleStagingFolders(out)) {
    std::string error;
    if (!clean) {
      fprintf(stderr,
              "qnpack: warning: %s is the staging folder of an earlier run that did not finish; "
              "--clean-stale removes it\n",
              path.c_str());
    } else if (RemoveStaleStaging(path, &error)) {
      fprintf(stderr, "qnpack: removed %s, the staging folder of an earlier run that did not finish\n", path.c_str());
    } else {
      fprintf(stderr, "qnpack: warning: %s\n", error.c_str());
    }
  }
}

// Every file of the set is named after the versions; a name the file system
// cannot hold would fail only when the finished file is renamed, after all
// the work.
// whose: the version the names are made from, for the message.
bool CheckSetNames(const std::string &whose, const std::vector<std::string> &names, std::string *error) {
  const size_t kLongestName = 255;
  for (const std::string &name : names) {
    if (name.size() <= kLongestName) continue;
    *error = whose + " makes a file name of the set " + std::to_string(name.size()) + " bytes long, more than " +
             std::to_string(kLongestName);
    return false;
  }
  return true;
}

}  // namespace

bool RunRelease(const ReleaseOptions &o, ProgressLine *progress, std::string *error) {
  const std::string out = OutputFolderPath(o.out);
  Shared s;
  s.o = &o;
  if (!CheckOutputFolder(out, error)) return false;
  std::string why;
  if (!CheckUrlBase(o.urlBase, &why)) {
    *error = "--url-base " + o.urlBase + ": " + why;
    return false;
  }
  std::vector<std::string> signWords;
  if (!o.signCommand.empty() && !SplitCommandWords(o.signCommand, &signWords, error)) return false;
  ReportStaleStaging(out, o.cleanStale);
  if (!ReadStub(o.stub, &s.stub, error)) return false;
  std::string version;
  if (!ReadImageProductVersion(s.stub.data(), static_cast<uint32_t>(s.stub.size()), &version) || version.empty()) {
    *error = o.stub + ": no ProductVersion in the stub's version resource; the set is named after it";
    return false;
  }
  if (!CheckSetNames(o.stub + ": the stub's ProductVersion", {FullInstallerName(version), WebInstallerName(version)},
                     error))
    return false;
  std::vector<InstallerProbe> probes;
  if (!ProbeShippedInstallers(o.previous, &probes, error)) return false;
  // Every check of a shipped installer (entries, names, duplicates, digest,
  // truncation) runs now, before any staging, not first in its delta's job.
  ProgressStart(progress, "checking the previous installers");
  for (const std::string &path : o.previous) {
    InstallerArchive a;
    if (!ReadFullInstaller(path, &a, error)) {
      ProgressEnd(progress);
      return false;
    }
    ReleaseInstallerArchive(&a);
  }
  ProgressEnd(progress);
  std::vector<OldVersion> old(probes.size());
  for (size_t i = 0; i < probes.size(); i++) {
    old[i].productVersion = probes[i].productVersion;
    memcpy(old[i].identity, probes[i].identity, kDigestSize);
  }
  s.names = DeltaInstallerNames(version, old);
  s.names.insert(s.names.begin(), FullInstallerName(version));
  if (!CheckSetNames("the ProductVersion of a shipped installer (--previous)", s.names, error)) return false;
  {
    PackedTree tree;
    ProgressStart(progress, "reading files");
    bool read = ReadPackedTree(o.newTree, &tree, error);
    ProgressEnd(progress);
    if (!read) return false;
    if (tree.files.empty()) {
      *error = o.newTree + ": holds no files; a release needs the new version's files";
      return false;
    }
    s.newSequence.swap(tree.sequence);
  }
  if (!MakeStagingDirectory(out, &s.staging, error)) return false;
  ReleaseIndex index;
  std::vector<double> seconds;
  bool ok;
  try {
    ok = BuildSet(&s, version, probes, progress, &index, &seconds, error) &&
         CommitStagingDirectory(s.staging, out, error);
  } catch (const std::bad_alloc &) {
    *error = "out of memory while assembling the set (lower --jobs or --memory-mib)";
    ok = false;
  }
  if (!ok) {
    RemoveStagingDirectory(s.staging);
    return false;
  }
  fputs(SummaryTable(index, seconds).c_str(), stdout);
  fflush(stdout);
  return true;
}
