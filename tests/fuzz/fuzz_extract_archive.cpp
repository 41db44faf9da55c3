// Extraction of arbitrary archives into an in-memory file system that holds
// an installed version given by the input. Whatever the archive says:
// nothing is touched outside the target, every result is one extraction
// can give, a failed extraction leaves every file as it was, and a
// successful full one leaves exactly its entries, the files outside "data"
// and "inst_ver.dat" (and in a folder whose manifest makes it a shared one,
// the files under "data" that the manifest does not list, and the new
// manifest).
//
// Input: one byte choosing a write to fail (0: none), a varint length and
// that many bytes of an entry sequence (the installed files), then the
// decoded archive.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "common/file_ops.h"
#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "payload/delta/delta_patch.h"
#include "payload/extract/extract.h"
#include "payload/format/archive_format.h"
#include "payload/format/digest160.h"
#include "payload/txn/install_manifest.h"
#include "payload/txn/name_fold.h"
#include "payload/txn/safe_name.h"

namespace {

const char kTarget[] = "C:\\T";
const uint32_t kMaxNewSize = 16u << 20;

struct Node {
  bool directory;
  std::string content;
};
std::map<std::string, Node> g_nodes;  // folded path -> node
int g_writes, g_failingWrite, g_failure;

// A path as Windows resolves it: trailing dots and spaces of every component
// dropped (Win32 does that before the file system sees the name), then case
// folded over UTF-16 units as NTFS does, so that aliases of one file meet.
std::string Fold(const char *path) {
  std::string s;
  for (const char *p = path;;) {
    const char *end = p + strcspn(p, "/\\");
    std::string part(p, end);
    if (part != "." && part != "..")
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    s += part;
    if (!*end) break;
    s += '\\';
    p = end + 1;
  }
  WChar wide[1024];
  char folded[4096];
  if (Utf8ToUtf16(s.c_str(), wide, 1024) < 0) {  // not UTF-8: ASCII folded, the rest as it is
    for (char &c : s)
      if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(FoldNameUnit(static_cast<unsigned char>(c)));
    return s;
  }
  for (WChar *w = wide; *w; w++)
    if (*w < 0xD800 || *w > 0xDFFF) *w = static_cast<WChar>(FoldNameUnit(*w));
  Utf16ToUtf8(wide, folded, sizeof folded);
  return folded;
}

// Every path the extraction hands to the system lies in the target.
std::string Checked(const char *path) {
  std::string folded = Fold(path);
  if (folded != "C:\\T" && folded.compare(0, 5, "C:\\T\\") != 0) abort();
  return folded;
}

std::string Parent(const std::string &folded) { return folded.substr(0, folded.rfind('\\')); }
bool IsDirectory(const std::string &f) { return f == "C:" || (g_nodes.count(f) && g_nodes[f].directory); }
bool IsFile(const std::string &f) { return g_nodes.count(f) && !g_nodes[f].directory; }

bool Exists(const char *path) { return g_nodes.count(Checked(path)) != 0; }

uint32_t Kind(const char *path, uint64_t *size) {
  std::string f = Checked(path);
  if (IsDirectory(f)) return kPathDirectory;
  if (!IsFile(f)) return kPathMissing;
  *size = g_nodes[f].content.size();
  return kPathFile;
}

int Write(const char *path, const void *bytes, uint32_t n) {
  std::string f = Checked(path);
  if (strlen(path) >= 260) return kResultPathConversion;
  if (++g_writes == g_failingWrite) return g_failure;
  if (!IsDirectory(Parent(f)) || IsDirectory(f)) return kResultCreateFailed;
  g_nodes[f] = Node{false, std::string(static_cast<const char *>(bytes), n)};
  return 0;
}

// A file made new: a name taken by anything is refused.
int Create(const char *path, const void *bytes, uint32_t n) {
  if (g_nodes.count(Checked(path))) return kNameTaken;
  return Write(path, bytes, n);
}

bool Move(const char *from, const char *to) {
  std::string f = Checked(from), t = Checked(to);
  if (!IsFile(f) || IsDirectory(t) || !IsDirectory(Parent(t))) return false;
  Node node = g_nodes[f];
  g_nodes.erase(f);
  g_nodes[t] = node;
  return true;
}

bool Delete(const char *path) {
  std::string f = Checked(path);
  if (!IsFile(f)) return false;
  g_nodes.erase(f);
  return true;
}

bool DeleteOrSchedule(const char *path) { return Delete(path) || !Exists(path); }

bool MakeDirectory(const char *path) {
  std::string f = Checked(path);
  if (g_nodes.count(f) || !IsDirectory(Parent(f))) return false;
  g_nodes[f] = Node{true, ""};
  return true;
}

bool RemoveDirectory(const char *dir) {
  std::string f = Checked(dir);
  if (!IsDirectory(f)) return false;
  auto next = g_nodes.upper_bound(f + "\\");
  if (next != g_nodes.end() && next->first.compare(0, f.size() + 1, f + "\\") == 0) return false;  // not empty
  g_nodes.erase(f);
  return true;
}

void MakeOne(const char *dir, void *) { MakeDirectory(dir); }
void RemoveOne(const char *dir, void *) { RemoveDirectory(dir); }
// No links and no other process here: every directory is plain, and a hold
// changes nothing.
uint32_t MakeParents(const char *base, const char *name) {
  ForEachParentDirectory(base, name, false, MakeOne, nullptr);
  return kPathDirectory;
}
uint32_t Hold(const char *path) {
  uint64_t size;
  return Kind(path, &size);
}
void Release() {}
void RemoveParents(const char *base, const char *name) { ForEachParentDirectory(base, name, true, RemoveOne, nullptr); }

int List(const char *directory, ListVisitor visit, void *ctx) {
  std::string f = Checked(directory);
  if (!IsDirectory(f)) return 0;
  std::map<std::string, bool> children;  // listed up front, as the system may
  for (auto &kv : g_nodes) {
    if (kv.first.compare(0, f.size() + 1, f + "\\") == 0 && kv.first.find('\\', f.size() + 1) == std::string::npos) {
      children[kv.first.substr(f.size() + 1)] = kv.second.directory;
    }
  }
  for (auto &c : children) {
    int result = visit(ctx, c.first.c_str(), c.second ? kListedDirectory : 0);
    if (result) return result;
  }
  return 0;
}

bool Map(const char *path, MappedFile *out) {
  std::string f = Checked(path);
  if (!IsFile(f)) return false;
  out->data = reinterpret_cast<const uint8_t *>(g_nodes[f].content.data());
  out->size = g_nodes[f].content.size();
  out->handle = nullptr;
  return true;
}
void Unmap(MappedFile *) {}
void Pause(uint32_t) {}  // every move here succeeds: no pass is repeated
uint32_t Pid() { return 7; }
uint32_t Random() { return 0; }

// Durability does not show in memory: the flushed write and the write-through
// move are the plain ones.
const SystemOps kOps = {
    .pathExists = Exists,
    .pathKind = Kind,
    .writeWholeFile = Write,
    .createFileDurably = Create,
    .moveFileDurably = Move,
    .deleteFile = Delete,
    .deleteOrScheduleDelete = DeleteOrSchedule,
    .createDirectory = MakeDirectory,
    .removeDirectory = RemoveDirectory,
    .removeEmptyDirectory = RemoveDirectory,
    .createParentDirectories = MakeParents,
    .removeEmptyParentDirectories = RemoveParents,
    .holdDirectory = Hold,
    .releaseHeldDirectories = Release,
    .listDirectory = List,
    .mapFile = Map,
    .unmapFile = Unmap,
    .sleepMs = Pause,
    .processId = Pid,
    .randomNumber = Random,
};

std::map<std::string, std::string> Files() {
  std::map<std::string, std::string> files;
  for (auto &kv : g_nodes) {
    if (!kv.second.directory) files[kv.first] = kv.second.content;
  }
  return files;
}

std::string Path(const uint8_t *name, uint32_t n) {
  return Fold((std::string(kTarget) + "\\" + std::string(reinterpret_cast<const char *>(name), n)).c_str());
}

bool UnderData(const std::string &folded) { return folded.compare(0, 10, "C:\\T\\DATA\\") == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  ByteReader input;
  ReaderInit(&input, data + 1, static_cast<uint32_t>(size - 1));
  uint32_t installedLength;
  ByteReader installed;
  if (!ReadVarint(&input, &installedLength) || !TakeRange(&input, installedLength, &installed)) return 0;

  g_nodes.clear();
  g_nodes["C:\\T"] = Node{true, ""};
  ArchiveEntry e;
  while (!ReaderIsEmpty(&installed) && ReadArchiveEntry(&installed, &e) == 0) {
    if (!IsSafeRelativeName(e.name, e.nameLength) || memchr(e.name, 0, e.nameLength)) continue;
    std::string name(reinterpret_cast<const char *>(e.name), e.nameLength);
    MakeParents(kTarget, name.c_str());
    std::string f = Path(e.name, e.nameLength);
    if (!g_nodes.count(f) && IsDirectory(Parent(f))) g_nodes[f] = Node{false, std::string(reinterpret_cast<const char *>(e.data), e.size)};
  }
  std::map<std::string, std::string> before = Files();
  g_writes = 0;
  g_failingWrite = data[0];
  g_failure = 12 + data[0] % 3;

  // A delta reserves the size its patch header states; keep that within the
  // fuzzer's memory limit (the installer meets a failed reservation there).
  {
    ByteReader peek = input, list;
    ArchiveHeader h;
    uint32_t listLength;
    DeltaPatchHeader patch;
    if (ReadArchiveHeader(&peek, &h) && h.type == kArchiveDelta && ReadVarint(&peek, &listLength) &&
        TakeRange(&peek, listLength, &list) && ReadDeltaPatchHeader(&peek, &patch) && patch.newSize > kMaxNewSize)
      return 0;
  }
  // The archive in a stored payload body (no compression, no filter).
  std::string body(kDigestSize, '\0');
  body += '\0';  // decoded size 0: stored
  body += '\0';  // no filter
  body.append(reinterpret_cast<const char *>(input.cursor), ReaderRemaining(&input));
  Digest160(body.data() + kDigestSize, body.size() - kDigestSize, reinterpret_cast<uint8_t *>(&body[0]));
  int result = ExtractPayload(kTarget, reinterpret_cast<const uint8_t *>(body.data()), static_cast<uint32_t>(body.size()),
                              &kOps, nullptr, false);
  switch (result) {
    case kResultSuccess:
    case kResultPayloadTruncated:
    case kResultPayloadFormat:
    case kResultDeltaNotApplied:
    case kResultDeltaDigest:
    case kResultOldFileList:
    case kResultArchiveEntry:
    case kResultNoPreviousVersion:
    case kResultPathConversion:
    case kResultOutOfMemory:
    case kResultWriteFailed:
    case kResultCreateFailed:
    case kResultFileInUse:
      break;
    default:
      abort();
  }
  std::map<std::string, std::string> after = Files();
  if (result != 0) {
    if (after != before) abort();  // all or nothing
    return 0;
  }
  ArchiveHeader header;
  ByteReader archive;
  ReaderInit(&archive, input.cursor, ReaderRemaining(&input));
  if (!ReadArchiveHeader(&archive, &header) || header.type != kArchiveFull) return 0;
  // A full archive: its entries, the old files (outside "data" when the
  // folder held an install, which alone is swept), the digest.
  auto version = before.find("C:\\T\\INST_VER.DAT");
  bool heldInstall = (version != before.end() && version->second.size() == kDigestSize) ||
                     before.count("C:\\T\\QUARNELBETA.EXE");
  // A manifest makes the folder a shared one, whole or not: a data file
  // goes only when it lists it.
  auto manifest = before.find("C:\\T\\INST_FILES.DAT");
  bool shared = manifest != before.end();
  std::map<std::string, bool> listed;
  ManifestContents contents;
  if (shared && ParseManifest(reinterpret_cast<const uint8_t *>(manifest->second.data()),
                              static_cast<uint32_t>(manifest->second.size()), &contents)) {
    ManifestEntry m;
    while (ReadManifestEntry(&contents.entries, &m)) listed[Path(m.name, m.nameLength)] = true;
  }
  std::map<std::string, std::string> expected;
  for (auto &kv : before) {
    if (!heldInstall || !UnderData(kv.first) || (shared && !listed.count(kv.first))) expected[kv.first] = kv.second;
  }
  while (!ReaderIsEmpty(&archive) && ReadArchiveEntry(&archive, &e) == 0) {
    expected[Path(e.name, e.nameLength)] = std::string(reinterpret_cast<const char *>(e.data), e.size);
  }
  // The manifest is the installer's own: written anew in a shared folder,
  // never from an entry of its name.
  expected.erase("C:\\T\\INST_FILES.DAT");
  if (shared && after.count("C:\\T\\INST_FILES.DAT"))
    expected["C:\\T\\INST_FILES.DAT"] = after["C:\\T\\INST_FILES.DAT"];
  if (after.count("C:\\T\\INST_VER.DAT")) {
    expected["C:\\T\\INST_VER.DAT"] = std::string(reinterpret_cast<const char *>(header.digest), kDigestSize);
  } else {
    expected.erase("C:\\T\\INST_VER.DAT");  // its write failed on purpose; that changes nothing
  }
  if (after != expected) abort();
  return 0;
}
