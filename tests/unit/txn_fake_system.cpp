/*
 * An in-memory, Win32-like file system that the transaction code reaches through the SystemOps
 * table returned by Ops(). Nodes sit in one map keyed by the folded path, so lookups ignore case
 * and trailing dots or spaces, while each node keeps its name as created. Most table functions
 * first call Tick (counting the call and maybe running the test's hook once), then resolve links
 * with Resolve, check locks, mappings, holds and parents, log the change through Change and only
 * then edit the map. Every table function works on the single global fake, so Ops() must run
 * before any call through the table.
 */
#include "txn_fake_system.h"

#include <string.h>

#include "common/file_ops.h"
#include "common/paths.h"
#include "common/result_codes.h"

// Set by Ops(); every table function reads this one pointer, so calling Ops() on a second fake
// sends all later calls to it.
static FakeSystem *g_fake = nullptr;

// Win32 drops trailing dots and spaces from every component before the file
// system sees the name ("a." opens "a"); "." and ".." stay as they are.
static std::string Win32Name(const std::string &path) {
  std::string out;
  size_t start = 0;
  // Going on while start equals the size keeps a trailing separator: "a\" gives parts "a" and "",
  // hence "a\". For "a.\b " the parts "a." and "b " become "a\b", with either separator written as
  // "\".
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    // Without this test the dots of "." and ".." would be trimmed away to an empty part.
    if (part != "." && part != "..")
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    out += part;
    if (end < path.size()) out += '\\';
    start = end + 1;
  }
  return out;
}

// Case is folded as NTFS does it; for the names the tests use, ASCII and the
// Latin-1 letters (UTF-8 C3 80 to C3 9E but the multiplication sign).
std::string FakeSystem::Fold(const std::string &path) {
  std::string folded = Win32Name(path);
  for (size_t i = 0; i < folded.size(); i++) {
    char &c = folded[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
    // The byte after a C3 lead byte is lowered by adding 0x20, so C3 89 becomes C3 A9. The byte is
    // then at least 0xA0 when the loop reaches it, so it is never changed twice.
    unsigned char next = i + 1 < folded.size() ? static_cast<unsigned char>(folded[i + 1]) : 0;
    if (static_cast<unsigned char>(c) == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97)
      folded[i + 1] = static_cast<char>(next + 0x20);
  }
  while (folded.size() > 3 && folded.back() == '\\') folded.pop_back();
  return folded;
}

// Stored paths use "\" throughout, as the system would show them.
static std::string Native(const std::string &path) { return Win32Name(path); }

static std::string Parent(const std::string &path) {
  std::string copy = path;
  // StripLastComponent edits the buffer in place; resizing to strlen then drops everything after
  // the first NUL it leaves.
  StripLastComponent(&copy[0]);
  copy.resize(strlen(copy.c_str()));
  return copy;
}

bool FakeSystem::Locked(const std::string &path) const {
  auto it = lockedUntil.find(Fold(path));
  // A lock lasts only while the fake clock is below its end. Lock(p, 100) is lifted once FakeSleep
  // calls add up to 100 ms, since 100 < 100 is false.
  return it != lockedUntil.end() && now < it->second;
}

void FakeSystem::AddDirectory(const std::string &path, bool reparsePoint) {
  std::string parent = Parent(path);
  // Missing ancestors are made by recursion, stopping at a bare drive or where Parent returns the
  // path unchanged. An existing node keeps its content and link; only its name and kind are set.
  if (!parent.empty() && parent != path && !Exists(parent) && !IsBareDrive(parent.c_str())) AddDirectory(parent);
  FakeNode &n = nodes[Fold(path)];
  n.path = Native(path);
  n.directory = true;
  n.reparsePoint = reparsePoint;
}

void FakeSystem::AddFile(const std::string &path, const std::string &content) {
  std::string parent = Parent(path);
  if (!parent.empty() && !Exists(parent) && !IsBareDrive(parent.c_str())) AddDirectory(parent);
  // Writing over an existing node replaces its content and kind but keeps its reparsePoint flag
  // and link.
  FakeNode &n = nodes[Fold(path)];
  n.path = Native(path);
  n.content = content;
  n.directory = false;
}

bool FakeSystem::IsDirectory(const std::string &path) const {
  auto it = nodes.find(Fold(path));
  return it != nodes.end() && it->second.directory;
}

std::string FakeSystem::Content(const std::string &path) const {
  auto it = nodes.find(Fold(path));
  return it == nodes.end() || it->second.directory ? "<missing>" : it->second.content;
}

std::vector<std::string> FakeSystem::Children(const std::string &directory) const {
  std::string prefix = Fold(directory) + "\\";
  std::vector<std::string> names;
  for (auto &kv : nodes) {
    // Only direct children match: the key starts with the prefix and holds no further "\".
    if (kv.first.compare(0, prefix.size(), prefix) == 0 && kv.first.find('\\', prefix.size()) == std::string::npos) {
      // The name is the tail of the stored path as long as the folded remainder, so it keeps its
      // created case. For directory "C:\D" and node "C:\D\ReadMe", the prefix "c:\d\" is 5 bytes,
      // the key 11, so the 6-byte tail "ReadMe" is taken.
      names.push_back(kv.second.path.substr(kv.second.path.size() - (kv.first.size() - prefix.size())));
    }
  }
  return names;
}

std::vector<std::string> FakeSystem::Tree(const std::string &directory) const {
  std::string prefix = Fold(directory) + "\\";
  std::vector<std::string> files;
  for (auto &kv : nodes) {
    if (!kv.second.directory && kv.first.compare(0, prefix.size(), prefix) == 0) {
      // Files at any depth qualify. The sort comes from the map's folded-key order.
      files.push_back(kv.second.path.substr(prefix.size()) + "=" + kv.second.content);
    }
  }
  return files;
}

void FakeSystem::AddDirectoryLink(const std::string &path, const std::string &target) {
  AddDirectory(path, true);
  // Setting link after AddDirectory makes Resolve redirect every path through this node to the
  // target.
  nodes[Fold(path)].link = Native(target);
}

void FakeSystem::AddLinkToFile(const std::string &path, const std::string &target) {
  // The node is a plain file (reparsePoint stays false) with a link, so FakeList shows a plain
  // file while FakePathKind and FakeHold report kPathOther.
  AddFile(path, "");
  nodes[Fold(path)].link = Native(target);
}

std::string FakeSystem::Resolve(const std::string &path, bool followLast) const {
  std::string p = path;
  // Each hop rewrites at most one link and rescans from the start; after 16 hops the path is
  // returned as it stands, so a cycle of links cannot loop forever.
  for (int hops = 0; hops < 16; hops++) {
    bool followed = false;
    for (size_t end = p.find_first_of("\\/");; end = p.find_first_of("\\/", end + 1)) {
      bool last = end == std::string::npos;
      auto it = nodes.find(Fold(p.substr(0, last ? p.size() : end)));
      // Prefixes are tried left to right, cut at each separator. With "C:\L" linked to "D:\T", the
      // path "C:\L\x" tries "C:", then "C:\L", which becomes "D:\T" + "\x". The whole path counts
      // only when followLast is set.
      if (it != nodes.end() && !it->second.link.empty() && (!last || followLast)) {
        p = it->second.link + (last ? "" : p.substr(end));
        followed = true;
        break;
      }
      if (last) break;
    }
    if (!followed) break;
  }
  return p;
}

static std::string Describe(const FakeNode &n, size_t skip) {
  std::string name = n.path.substr(skip);
  // A link is tested before the directory flag, so a directory link shows as "name -> target", not
  // "name\".
  if (!n.link.empty()) return name + " -> " + n.link;
  return n.directory ? name + "\\" : name + "=" + n.content;
}

std::vector<std::string> FakeSystem::Entries(const std::string &directory) const {
  std::string prefix = Fold(directory) + "\\";
  std::vector<std::string> entries;
  for (auto &kv : nodes) {
    // Descendants at any depth are listed, the directory itself excluded.
    if (kv.first.compare(0, prefix.size(), prefix) == 0) entries.push_back(Describe(kv.second, prefix.size()));
  }
  return entries;
}

std::vector<std::string> FakeSystem::Outside(const std::string &directory) const {
  std::string inside = Fold(directory), prefix = inside + "\\";
  std::vector<std::string> entries;
  for (auto &kv : nodes) {
    // A node is outside when it is not the directory and its key does not start with the
    // directory's prefix.
    if (kv.first != inside && kv.first.compare(0, prefix.size(), prefix) != 0) entries.push_back(Describe(kv.second, 0));
  }
  return entries;
}

// ---- The table -------------------------------------------------------------

static bool ParentExists(const std::string &path) {
  std::string parent = Parent(path);
  // Callers pass paths already run through Resolve, so a parent reached through a directory link
  // is checked at its target; a parent that is a file counts as missing.
  return parent.size() <= 3 || g_fake->IsDirectory(parent);  // a root always exists
}

// Lets the test's hook change the tree before the next change of the run.
static void Tick() {
  g_fake->calls++;
  // With hookAt 3 the hook runs at the first call made while the log holds two changes, before
  // that call resolves its path, so the call sees what the hook changed.
  if (g_fake->hook && (g_fake->log.size() + 1 >= g_fake->hookAt || g_fake->calls >= g_fake->hookAtCall)) {
    auto hook = g_fake->hook;
    // The hook is cleared before it runs, so calls through the table inside it cannot fire it
    // again.
    g_fake->hook = nullptr;
    hook(*g_fake);
  }
}

static std::string Follow(const char *path) { return g_fake->Resolve(path, true); }
static std::string Through(const char *path) { return g_fake->Resolve(path, false); }
// Through, and on through a file link at the end.
static std::string FollowFileLink(const char *path) {
  std::string through = Through(path);
  auto it = g_fake->nodes.find(FakeSystem::Fold(through));
  // A directory link at the end is kept as it is; a file or file link at the end is followed to
  // its target.
  return it != g_fake->nodes.end() && !it->second.directory ? Follow(path) : through;
}

static bool FakeExists(const char *path) {
  Tick();
  // All links are followed, so a link whose target is gone reports missing.
  return g_fake->Exists(Follow(path));
}

// A node marked as a reparse point is a link, for files as for directories,
// and so is every link to a target.
static uint32_t FakePathKind(const char *given, uint64_t *size) {
  Tick();
  auto it = g_fake->nodes.find(FakeSystem::Fold(Through(given)));
  if (it == g_fake->nodes.end()) return kPathMissing;
  // The end is not followed, so the link node itself is judged; *size is written only for a plain
  // file.
  if (it->second.reparsePoint || !it->second.link.empty()) return kPathOther;
  if (it->second.directory) return kPathDirectory;
  *size = it->second.content.size();
  return kPathFile;
}

void FakeSystem::AddFileLink(const std::string &path, const std::string &content) {
  AddFile(path, content);
  // The flag sits on a real file whose own content is read, since link stays empty.
  nodes[Fold(path)].reparsePoint = true;
}

// Replays a change straight onto the map: no checks, no logging and no crash test. kDelete and
// kRemoveDirectory erase only the one key.
void FakeSystem::Apply(const FakeOp &op) {
  switch (op.kind) {
    case FakeOp::kWrite:
      AddFile(op.path, op.data);
      break;
    case FakeOp::kMove:
    case FakeOp::kMoveThrough: {
      // A directory moves with everything below it.
      std::string from = Fold(op.path), prefix = from + "\\";
      // Nodes are gathered and erased first, then inserted under their new keys, so a destination
      // key that sorts after the source is not met again by the loop.
      std::vector<std::pair<std::string, FakeNode>> moved;
      for (auto it = nodes.begin(); it != nodes.end();) {
        if (it->first == from || it->first.compare(0, prefix.size(), prefix) == 0) {
          moved.push_back(*it);
          it = nodes.erase(it);
        } else {
          ++it;
        }
      }
      for (auto &kv : moved) {
        std::string below = kv.second.path.substr(from.size());  // folding keeps lengths
        // Moving "C:\A" to "C:\B" turns "C:\A\f" into "C:\B\f"; a node already at the new key is
        // overwritten.
        kv.second.path = Native(op.to) + below;
        nodes[Fold(kv.second.path)] = kv.second;
      }
      break;
    }
    case FakeOp::kDelete:
    case FakeOp::kRemoveDirectory:
      nodes.erase(Fold(op.path));
      break;
    case FakeOp::kMakeDirectory:
      AddDirectory(op.path);
      break;
    case FakeOp::kFlush:
      break;
  }
}

// Logs a change about to be made; false when the machine is off.
static bool Change(FakeOp::Kind kind, const std::string &path, const std::string &to = "",
                   const std::string &data = "") {
  // With crashAfter 2 exactly two changes are logged; from the third on this returns false and the
  // caller leaves the map untouched.
  if (g_fake->Off()) return false;
  g_fake->log.push_back(FakeOp{kind, path, to, data});
  return true;
}

static int FakeWrite(const char *given, const void *bytes, uint32_t n) {
  // The forced result, the per-path failure and the length check all come before Tick, so such
  // calls neither count nor fire the hook.
  if (g_fake->writeResult) return g_fake->writeResult;
  if (!g_fake->failWriteOf.empty() && FakeSystem::Fold(given) == FakeSystem::Fold(g_fake->failWriteOf)) {
    return g_fake->writeFailure;
  }
  // A path of 260 bytes or more, counted as given, fails before any lookup.
  if (strlen(given) >= 260) return kResultPathConversion;
  Tick();
  // The end is followed, so writing to a file link writes its target; an existing file's content
  // is replaced.
  std::string path = Follow(given);
  if (g_fake->Busy(path)) return kResultFileInUse;
  if (!ParentExists(path) || g_fake->IsDirectory(path)) return kResultCreateFailed;
  std::string data(static_cast<const char *>(bytes), n);
  if (!Change(FakeOp::kWrite, path, "", data)) return kResultCreateFailed;
  g_fake->AddFile(path, data);
  return 0;
}

// A file made new: anything at the name, a link included (followed or
// not), makes it fail untouched; nothing is written through a link.
static int FakeCreate(const char *given, const void *bytes, uint32_t n) {
  if (g_fake->writeResult) return g_fake->writeResult;
  if (!g_fake->failWriteOf.empty() && FakeSystem::Fold(given) == FakeSystem::Fold(g_fake->failWriteOf)) {
    return g_fake->writeFailure;
  }
  if (strlen(given) >= 260) return kResultPathConversion;
  Tick();
  std::string path = Through(given);
  // Through leaves a link at the end unresolved, so the link node itself makes the name taken.
  if (g_fake->Exists(path)) return kNameTaken;
  if (!ParentExists(path)) return kResultCreateFailed;
  std::string data(static_cast<const char *>(bytes), n);
  if (!Change(FakeOp::kWrite, path, "", data)) return kResultCreateFailed;
  g_fake->AddFile(path, data);
  // The flush is its own logged change, so a crash right after the write leaves the new file in
  // place but reports kResultWriteFailed.
  if (g_fake->flushes && !Change(FakeOp::kFlush, path)) return kResultWriteFailed;
  return 0;
}

// A file link moves its target, as under Wine, a directory link itself; the
// destination's directories are followed, a link at the destination itself
// is replaced.
static bool Move(const char *givenFrom, const char *givenTo, FakeOp::Kind kind) {
  // Every attempt is recorded before moveFails or any check, so refused moves appear too.
  g_fake->moves.push_back(std::string(givenFrom) + " > " + givenTo);
  if (g_fake->moveFails && g_fake->moveFails(givenFrom, givenTo)) return false;
  Tick();
  std::string from = FollowFileLink(givenFrom), to = Through(givenTo);
  auto it = g_fake->nodes.find(FakeSystem::Fold(from));
  // A directory is moved only onto a free name and only if the run does not hold it.
  if (it == g_fake->nodes.end() || (it->second.directory && (g_fake->Exists(to) || g_fake->Held(from)))) return false;
  // An existing file at the destination is not refused; Apply overwrites it.
  if (g_fake->Busy(from) || g_fake->Busy(to) || g_fake->IsDirectory(to) || !ParentExists(to)) return false;
  if (!Change(kind, from, to)) return false;
  // The move runs through Apply, the code that replays logged changes, so replayed states match
  // live ones.
  g_fake->Apply(g_fake->log.back());
  return true;
}

static bool FakeMoveThrough(const char *from, const char *to) { return Move(from, to, FakeOp::kMoveThrough); }

static bool FakeDelete(const char *given) {
  Tick();
  std::string path = Follow(given);
  auto it = g_fake->nodes.find(FakeSystem::Fold(path));
  // The end is followed, so deleting a file link deletes its target; directories are refused.
  if (it == g_fake->nodes.end() || it->second.directory || g_fake->Busy(path)) return false;
  if (!Change(FakeOp::kDelete, path)) return false;
  g_fake->nodes.erase(it);
  return true;
}

static bool FakeDeleteOrSchedule(const char *path) {
  // This always returns true. The FakeExists fallback ticks again, counting as one more call.
  if (FakeDelete(path) || !FakeExists(path)) return true;
  // The given path is recorded folded but not resolved.
  g_fake->scheduledDeletes.insert(FakeSystem::Fold(path));
  return true;
}

static bool FakeCreateDirectory(const char *given) {
  Tick();
  std::string path = Through(given);
  // Anything at the name, a link included, makes this fail.
  if (g_fake->Exists(path) || !ParentExists(path) || !Change(FakeOp::kMakeDirectory, path)) return false;
  g_fake->AddDirectory(path);
  return true;
}

// A link is removed as an empty directory, its target left alone.
static bool FakeRemoveDirectory(const char *given) {
  Tick();
  std::string path = Through(given);
  // A directory link has no nodes under its own key, so it passes as empty and only the link node
  // is erased.
  if (!g_fake->IsDirectory(path) || !g_fake->Children(path).empty() || g_fake->Held(path)) return false;
  if (!Change(FakeOp::kRemoveDirectory, path)) return false;
  g_fake->nodes.erase(FakeSystem::Fold(path));
  return true;
}

// What the handle shows: a link (to a file or a directory) is kPathOther,
// as the final name of its handle gives it away under Wine.
static uint32_t FakeHold(const char *given) {
  Tick();
  std::string path = Through(given);
  auto it = g_fake->nodes.find(FakeSystem::Fold(path));
  if (it == g_fake->nodes.end()) return kPathMissing;
  if (it->second.reparsePoint || !it->second.link.empty()) return kPathOther;
  if (!it->second.directory) return kPathFile;
  // Only plain directories are held, and only while holds is true; files and links report their
  // kind without a hold.
  if (g_fake->holds) g_fake->held.insert(it->first);
  return kPathDirectory;
}

static void FakeRelease() { g_fake->held.clear(); }

// By its own handle: a link stays, and the run's own hold is let go first.
static bool FakeRemoveEmpty(const char *given) {
  Tick();
  std::string folded = FakeSystem::Fold(Through(given));
  auto it = g_fake->nodes.find(folded);
  if (it == g_fake->nodes.end() || !it->second.directory || it->second.reparsePoint || !it->second.link.empty())
    return false;
  // The run's own hold is dropped before the checks and restored if removal fails, so a failed
  // attempt leaves the held set unchanged.
  bool wasHeld = g_fake->held.erase(folded) != 0;
  if (!g_fake->Children(it->second.path).empty() || !Change(FakeOp::kRemoveDirectory, it->second.path)) {
    if (wasHeld) g_fake->held.insert(folded);
    return false;
  }
  g_fake->nodes.erase(it);
  return true;
}

static void CreateOne(const char *dir, void *) { FakeCreateDirectory(dir); }

static void RemoveOne(const char *dir, void *) { FakeRemoveEmpty(dir); }

static void CreateAndHold(const char *dir, void *ctx) {
  uint32_t *kind = static_cast<uint32_t *>(ctx);
  // kind carries over between calls: once a level turns out missing, a file or a link, no deeper
  // level is made.
  if (*kind != kPathDirectory) return;
  FakeCreateDirectory(dir);
  *kind = FakeHold(dir);
}

static uint32_t FakeCreateParents(const char *base, const char *name) {
  // With an empty base every level is made without holding, and the result is always
  // kPathDirectory.
  if (!*base) {
    ForEachParentDirectory(base, name, false, CreateOne, nullptr);
    return kPathDirectory;
  }
  uint32_t kind = FakeHold(base);
  ForEachParentDirectory(base, name, false, CreateAndHold, &kind);
  return kind;
}

static void FakeRemoveParents(const char *base, const char *name) {
  ForEachParentDirectory(base, name, true, RemoveOne, nullptr);
}

static int FakeList(const char *given, ListVisitor visit, void *ctx) {
  Tick();
  std::string directory = Follow(given);
  if (!g_fake->IsDirectory(directory)) return 0;
  // Like FindNextFile, the listing goes on over a directory that changes.
  for (const std::string &name : g_fake->Children(directory)) {
    std::string path = directory + "\\" + name;
    auto it = g_fake->nodes.find(FakeSystem::Fold(path));
    if (it == g_fake->nodes.end()) continue;
    uint32_t kind = (it->second.directory ? kListedDirectory : 0) | (it->second.reparsePoint ? kListedReparsePoint : 0);
    int result = visit(ctx, name.c_str(), kind);
    if (result) return result;
  }
  return 0;
}

// The mapping owns a copy of the content, so the bytes handed out stay valid until unmapped even
// if the file changes or goes.
struct FakeMapping {
  std::string folded;
  std::string content;
};

static bool FakeMap(const char *given, MappedFile *out) {
  Tick();
  std::string path = Follow(given);
  auto it = g_fake->nodes.find(FakeSystem::Fold(path));
  if (it == g_fake->nodes.end() || it->second.directory || g_fake->Locked(path)) return false;
  FakeMapping *mapping = new FakeMapping{it->first, it->second.content};
  // mapped is a multiset: a file mapped twice stays busy until both mappings are undone.
  g_fake->mapped.insert(mapping->folded);
  out->data = reinterpret_cast<const uint8_t *>(mapping->content.data());
  out->size = static_cast<uint32_t>(mapping->content.size());
  auto claimed = g_fake->claimedSize.find(it->first);
  // A claimed size replaces the real one while data still points at the copied content.
  if (claimed != g_fake->claimedSize.end()) out->size = claimed->second;
  out->handle = mapping;
  return true;
}

static void FakeUnmap(MappedFile *file) {
  FakeMapping *mapping = static_cast<FakeMapping *>(file->handle);
  // Erasing through find drops one mapping of the path, not every one.
  g_fake->mapped.erase(g_fake->mapped.find(mapping->folded));
  delete mapping;
  file->handle = nullptr;
}

static void FakeSleep(uint32_t ms) {
  g_fake->sleeps.push_back(ms);
  // The clock moves only here or by a test, so lock ends are reached by the run's own waits.
  g_fake->now += ms;
}

static uint32_t FakePid() { return g_fake->pid; }
static uint32_t FakeRandom() { return g_fake->random; }

static const SystemOps kFakeOps = {
    .pathExists = FakeExists,
    .pathKind = FakePathKind,
    .writeWholeFile = FakeWrite,
    .createFileDurably = FakeCreate,
    .moveFileDurably = FakeMoveThrough,
    .deleteFile = FakeDelete,
    .deleteOrScheduleDelete = FakeDeleteOrSchedule,
    .createDirectory = FakeCreateDirectory,
    .removeDirectory = FakeRemoveDirectory,
    .removeEmptyDirectory = FakeRemoveEmpty,
    .createParentDirectories = FakeCreateParents,
    .removeEmptyParentDirectories = FakeRemoveParents,
    .holdDirectory = FakeHold,
    .releaseHeldDirectories = FakeRelease,
    .listDirectory = FakeList,
    .mapFile = FakeMap,
    .unmapFile = FakeUnmap,
    .sleepMs = FakeSleep,
    .processId = FakePid,
    .randomNumber = FakeRandom,
};

const SystemOps *FakeSystem::Ops() {
  // The table is static and shared; the last fake to call Ops serves every call.
  g_fake = this;
  return &kFakeOps;
}
