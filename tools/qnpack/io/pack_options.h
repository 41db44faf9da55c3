// What the command line asks of a command: the record the parser fills and
// each command reads.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

enum PackCommand {
  kCommandNone,
  kCommandFull,
  kCommandDelta,
  kCommandWeb,
  kCommandInspect,
  kCommandExtract,
  kCommandRelease,
  kCommandIndex,
  kCommandReports,  // its options are a ReportsOptions of its own
};

enum IndexMode { kIndexChoose, kIndexCheck, kIndexRewrite, kIndexBuild };

// Which delta patches a delta may hold: "auto" the smallest of the plain
// one, the one that predicts executable images and the one coded with the
// old files as its dictionary; "plain" only the plain one; "dictionary" only
// the dictionary one (the plain one where the trees are too large for it).
enum PatchKind { kPatchAuto, kPatchPlain, kPatchDictionary };
const PatchKind kDefaultPatchKind = kPatchAuto;

struct PackOptions {
  PackCommand command;
  bool help;
  bool quiet;
  std::string stub;
  std::string in;     // full: the tree to pack
  std::string old;    // delta: the previous version; extract: its installed tree
  std::string neu;    // delta: the new version
  std::string out;    // -o
  std::string file;   // inspect, extract: the installer
  std::string dir;    // extract: where files go
  std::vector<std::string> urls;
  uint32_t flags;
  uint32_t dictMib;
  std::string oldInstaller;           // delta: the previous version as a full installer
  std::vector<std::string> previous;  // release: the full installers already shipped
  std::string urlBase;                // release: where the set will be served
  PatchKind patchKind;                // delta, release
  uint32_t jobs;                      // release: parallel jobs; delta: threads; 0: one per core
  double maxDeltaRatio;               // release: deltas above this share of the full installer are dropped
  uint32_t memoryMib;                 // release: memory budget of the jobs; 0: the default
  std::string signCommand;            // release: run on every installer before it is hashed
  bool cleanStale = false;            // release: remove staging folders of runs that ended unfinished
  IndexMode indexMode = kIndexChoose;  // index: choose a file, check, rewrite or build the index
  std::string set;                    // index: the release set's folder
  std::string installed;              // index: an installed folder or its "inst_ver.dat"
};
