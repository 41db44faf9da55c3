// The options of release and index, composed of the packing commands'
// groups and their own.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "cli/command_definition.h"
#include "pack/pack_options.h"

const double kDefaultMaxDeltaRatio = 0.8;

struct ReleaseOptions {
  std::string stub;
  std::string newTree;                // the new version's files
  std::vector<std::string> previous;  // the full installers already shipped
  std::string urlBase;                // where the set will be served
  std::string out;                    // the folder of the set
  uint32_t jobs = 0;                  // deltas made at the same time; 0: one per core
  double maxDeltaRatio = kDefaultMaxDeltaRatio;  // deltas above this share of the full installer are dropped
  uint32_t memoryMib = 0;                        // memory budget of the jobs; 0: the default
  PatchKind patchKind = kDefaultPatchKind;
  uint32_t dictMib = kDefaultDictMib;
  std::string signCommand;  // run on every installer before it is hashed
  bool cleanStale = false;  // remove staging folders of runs that ended unfinished
};

enum IndexMode { kIndexChoose, kIndexCheck, kIndexRewrite, kIndexBuild };

struct IndexOptions {
  IndexMode mode = kIndexChoose;  // choose a file, check, rewrite or build the index
  std::string set;                // the release set's folder
  std::string installed;          // an installed folder or its "inst_ver.dat"
  std::vector<std::string> previous;  // --build: the shipped full installers the deltas start from
  double maxDeltaRatio = kDefaultMaxDeltaRatio;
};

CLI::App *DefineReleaseCommand(CLI::App *app, ReleaseOptions *o, CrossCheck *check);
CLI::App *DefineIndexCommand(CLI::App *app, IndexOptions *o, CrossCheck *check);
