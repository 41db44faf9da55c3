// The directories and links already inside a target directory, gathered
// once before an extraction writes anything. A junction or symbolic link
// inside the target may lead anywhere, also into folders of another user (an
// elevated install must not follow a link a normal user planted), so no entry
// is written through one, and the sweep does not enter a linked "data".
#pragma once
#include <stdint.h>

#include "payload/txn/system_ops.h"

struct TargetPlace {
  char *name;     // relative to the target, "\" separated
  uint32_t kind;  // kListedDirectory and/or kListedReparsePoint
};

struct TargetPlaces {
  TargetPlace *items;  // sorted by CompareFoldedNames
  uint32_t count;
  uint32_t capacity;
};

// Lists the target's tree, not descending into links. A target that cannot
// be listed (it does not exist yet) holds nothing.
// Returns: kResultSuccess or kResultOutOfMemory.
int GatherTargetPlaces(const char *target, const SystemOps *ops, TargetPlaces *out);
void FreeTargetPlaces(TargetPlaces *places);

// The kind recorded for a relative name; 0 when none (a file, or nothing).
uint32_t TargetPlaceKind(const TargetPlaces *places, const uint8_t *name, uint32_t length);

// True when writing the relative name would pass through a link (one of its
// parent directories is a link) or replace a directory (the name itself is
// one).
bool EntryCrossesPlace(const TargetPlaces *places, const uint8_t *name, uint32_t length);
