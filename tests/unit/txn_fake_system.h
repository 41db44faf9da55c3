// An in-memory file system behind the SystemOps table, with a fake clock and
// injectable failures, so that the transaction's state machine and retry
// schedule run on the host exactly as they do against Win32.
#pragma once
#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "payload/txn/system_ops.h"

struct FakeNode {
  std::string path;  // as created, with "\" separators
  std::string content;
  bool directory = false;
  bool reparsePoint = false;  // a junction or symbolic link (to a file: one Wine lists as a plain file)
  // A symbolic link's target, as a full path. A directory link is listed as
  // a reparse point and every path through it leads to its target. A file
  // link behaves as Wine shows it: listed as a plain file, and opening,
  // moving or deleting it acts on its target.
  std::string link;
};

// One change to the file system, as the log records it.
struct FakeOp {
  enum Kind { kWrite, kFlush, kMove, kMoveThrough, kDelete, kMakeDirectory, kRemoveDirectory };
  Kind kind;
  std::string path;
  std::string to;    // a move's destination
  std::string data;  // a write's content
};

struct FakeSystem {
  std::map<std::string, FakeNode> nodes;  // keyed by the folded path
  // Files held open without sharing by another process, until the given
  // time of the fake clock (UINT64_MAX: for ever).
  std::map<std::string, uint64_t> lockedUntil;
  std::multiset<std::string> mapped;  // folded paths of the files mapped now
  // Folded path: the size a mapping of the file claims instead of its
  // content's, for sizes too big to hold here (its bytes must never be read).
  std::map<std::string, uint32_t> claimedSize;
  uint64_t now = 0;
  std::vector<uint32_t> sleeps;
  std::set<std::string> scheduledDeletes;  // folded paths registered for restart
  std::vector<std::string> moves;          // "from > to", as given
  uint32_t pid = 4242;
  // What the random source gives, every time; 0 keeps the temporary names
  // those of the process id.
  uint32_t random = 0;
  bool flushes = true;  // false: files made new are never flushed (as if a write-back cache kept them)
  // Called once, at the first call through the table once the log holds
  // `hookAt` - 1 changes (a look or a change), so that a test can change the
  // tree between two steps of a run as another process would.
  std::function<void(FakeSystem &)> hook;
  size_t hookAt = SIZE_MAX;
  // Or at the given call through the table (looks and changes alike,
  // counted from 1), so that the hook can also act between a look and the
  // change that follows it.
  size_t hookAtCall = SIZE_MAX;
  size_t calls = 0;
  // Folded paths of the directories the run holds (holdDirectory): no one
  // can rename or delete them, nor put a link in their place, until it lets
  // them go.
  std::set<std::string> held;
  bool holds = true;  // false: holdDirectory only looks, and holds nothing
  bool Held(const std::string &path) const { return held.count(Fold(path)) != 0; }
  int writeResult = 0;        // forced result of every write when non-zero
  std::string failWriteOf;    // a path whose write gives writeFailure
  int writeFailure = 0;
  std::function<bool(const std::string &from, const std::string &to)> moveFails;
  // Every change made through the table, in order. Once the log holds
  // crashAfter changes the machine is off: reads still answer, but nothing
  // changes any more, as after a kill or a power cut at that point.
  std::vector<FakeOp> log;
  size_t crashAfter = SIZE_MAX;
  bool Off() const { return log.size() >= crashAfter; }
  // Makes a logged change again (the crash-state explorer rebuilds states
  // with it); directories above a written file must exist.
  void Apply(const FakeOp &op);

  static std::string Fold(const std::string &path);
  bool Locked(const std::string &path) const;
  // Locked, or mapped: a mapped file cannot be moved, deleted or replaced.
  bool Busy(const std::string &path) const { return Locked(path) || mapped.count(Fold(path)) != 0; }
  void Lock(const std::string &path, uint64_t until = UINT64_MAX) { lockedUntil[Fold(path)] = until; }
  void Unlock(const std::string &path) { lockedUntil.erase(Fold(path)); }

  void AddDirectory(const std::string &path, bool reparsePoint = false);
  // A directory link or a file link at path, leading to target.
  void AddDirectoryLink(const std::string &path, const std::string &target);
  void AddLinkToFile(const std::string &path, const std::string &target);
  // The path the system reaches through every directory link on the way
  // and, when followLast, through a link at the end too.
  std::string Resolve(const std::string &path, bool followLast) const;
  // Adds a file and every missing directory above it.
  void AddFile(const std::string &path, const std::string &content);
  // A symbolic link to a file; content is what reading through it gives.
  void AddFileLink(const std::string &path, const std::string &content);
  bool Exists(const std::string &path) const { return nodes.count(Fold(path)) != 0; }
  bool IsDirectory(const std::string &path) const;
  std::string Content(const std::string &path) const;  // "<missing>" when absent
  // Every file below a directory as "relative\path=content", sorted.
  std::vector<std::string> Tree(const std::string &directory) const;
  std::vector<std::string> Children(const std::string &directory) const;  // names
  // Every node below a directory, sorted: files as "relative\path=content",
  // directories as "relative\path\", links as "relative\path -> target".
  std::vector<std::string> Entries(const std::string &directory) const;
  // Every node that is neither the directory nor below it, as above.
  std::vector<std::string> Outside(const std::string &directory) const;

  const SystemOps *Ops();  // makes this the fake behind the returned table
};
