// The options of the packing commands (full, delta, web), each command's
// record beside the groups they share: stub, output, flags, dictionary,
// jobs and patch kind, which release composes too.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "cli/command_definition.h"

// Which delta patches a delta may hold: "auto" the smallest of the plain
// one, the one that predicts executable images, the one coded with the old
// files as its dictionary and the one that chooses between those file by
// file; "plain" only the plain one; "dictionary" only the dictionary one
// (the plain one where the trees are too large for it); "regions" only the
// one chosen file by file.
enum PatchKind { kPatchAuto, kPatchPlain, kPatchDictionary, kPatchRegions };
const PatchKind kDefaultPatchKind = kPatchAuto;

const uint32_t kDefaultDictMib = 32;

struct FullOptions {
  std::string stub;
  std::string in;  // the tree to pack
  std::string out;
  uint32_t flags = 0;
  uint32_t dictMib = kDefaultDictMib;
};

struct DeltaOptions {
  std::string stub;
  std::string old;           // the previous version's tree, or
  std::string oldInstaller;  // the full installer that shipped it
  std::string newTree;       // the new version's tree
  std::string out;
  uint32_t flags = 0;
  uint32_t jobs = 0;  // threads; 0: one per core
  PatchKind patchKind = kDefaultPatchKind;
  uint32_t dictMib = kDefaultDictMib;
};

struct WebOptions {
  std::string stub;
  std::vector<std::string> urls;
  std::string out;
  uint32_t flags = 0;  // always has the web installer bit after parsing
};

// Each adds its command to app; its options fill *o, and *check gets the
// rules across them.
CLI::App *DefineFullCommand(CLI::App *app, FullOptions *o, CrossCheck *check);
CLI::App *DefineDeltaCommand(CLI::App *app, DeltaOptions *o, CrossCheck *check);
CLI::App *DefineWebCommand(CLI::App *app, WebOptions *o, CrossCheck *check);

// The groups that release shares with the packing commands.
void DefineStubOption(CLI::App *c, std::string *stub);
void DefineOutputOption(CLI::App *c, const char *value, std::string *out, const char *help);
void DefineJobsOption(CLI::App *c, uint32_t *jobs, const char *help);
void DefinePatchKindOption(CLI::App *c, PatchKind *kind);
void DefineDictMibOption(CLI::App *c, uint32_t *dictMib);
