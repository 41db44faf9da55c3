/*
 * Gathers every directory and link below a target by recursive listing, recording links but never
 * listing through them. It then sorts the names with CompareFoldedNames, so lookups can binary
 * search under the same ordering. EntryCrossesPlace uses those lookups to refuse names that pass
 * through a link or land on a directory.
 */
#include "payload/txn/target_places.h"

#include <stdlib.h>
#include <string.h>

#include "common/paths.h"
#include "common/result_codes.h"
#include "common/text.h"
#include "payload/txn/name_fold.h"

struct GatherContext {
  const char *target;
  const char *relativeDirectory;  // "" for the target itself
  const SystemOps *ops;
  TargetPlaces *places;
};

// Grows by doubling from 16. On success the list owns name; on failure the caller keeps it.
static bool Add(TargetPlaces *places, char *name, uint32_t kind) {
  if (places->count == places->capacity) {
    uint32_t capacity = places->capacity ? places->capacity * 2 : 16;
    void *grown = realloc(places->items, capacity * sizeof(TargetPlace));
    if (!grown) return false;
    places->items = static_cast<TargetPlace *>(grown);
    places->capacity = capacity;
  }
  places->items[places->count].name = name;
  places->items[places->count].kind = kind;
  places->count++;
  return true;
}

static int GatherBelow(GatherContext *c);

static int GatherOne(void *ctx, const char *name, uint32_t kind) {
  GatherContext *c = static_cast<GatherContext *>(ctx);
  // Plain files are not recorded; only directories and links matter to the checks.
  if (!(kind & (kListedDirectory | kListedReparsePoint))) return 0;
  char *relative = JoinPath(c->relativeDirectory, name);
  if (!relative || !Add(c->places, relative, kind)) {
    free(relative);
    return kResultOutOfMemory;
  }
  if (kind & kListedReparsePoint) return 0;  // never listed through
  // The recursion follows the depth of the tree. relative now belongs to the list, so the nested
  // context only borrows it.
  GatherContext below = {c->target, relative, c->ops, c->places};
  return GatherBelow(&below);
}

static int GatherBelow(GatherContext *c) {
  char *directory = JoinPath(c->target, c->relativeDirectory);
  if (!directory) return kResultOutOfMemory;
  int result = c->ops->listDirectory(directory, GatherOne, c);
  free(directory);
  return result;
}

static int ComparePlaces(const void *a, const void *b) {
  const char *x = static_cast<const TargetPlace *>(a)->name;
  const char *y = static_cast<const TargetPlace *>(b)->name;
  return CompareFoldedNames(reinterpret_cast<const uint8_t *>(x), static_cast<uint32_t>(strlen(x)),
                            reinterpret_cast<const uint8_t *>(y), static_cast<uint32_t>(strlen(y)));
}

int GatherTargetPlaces(const char *target, const SystemOps *ops, TargetPlaces *out) {
  out->items = nullptr;
  out->count = out->capacity = 0;
  GatherContext c = {target, "", ops, out};
  int result = GatherBelow(&c);
  // The only non-zero result the visitor gives is kResultOutOfMemory, so any failure frees the
  // partial list and reports that. An unlistable target gives 0 and an empty list.
  if (result != 0) {
    FreeTargetPlaces(out);
    return kResultOutOfMemory;
  }
  if (out->count > 1) qsort(out->items, out->count, sizeof(TargetPlace), ComparePlaces);
  return 0;
}

void FreeTargetPlaces(TargetPlaces *places) {
  for (uint32_t i = 0; i < places->count; i++) free(places->items[i].name);
  free(places->items);
  places->items = nullptr;
  places->count = places->capacity = 0;
}

// A binary search under the same fold order the list was sorted by, so "DATA" finds "data".
uint32_t TargetPlaceKind(const TargetPlaces *places, const uint8_t *name, uint32_t length) {
  uint32_t lo = 0, hi = places->count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    const char *m = places->items[mid].name;
    int d = CompareFoldedNames(name, length, reinterpret_cast<const uint8_t *>(m), static_cast<uint32_t>(strlen(m)));
    if (d == 0) return places->items[mid].kind;
    if (d < 0) hi = mid;
    else lo = mid + 1;
  }
  return 0;
}

bool EntryCrossesPlace(const TargetPlaces *places, const uint8_t *name, uint32_t length) {
  if (places->count == 0) return false;
  for (uint32_t i = 0; i < length; i++) {
    // Each prefix ending at a separator is looked up: for "data/x.bin" the prefix "data" is
    // checked for a link, then the whole name is checked for any recorded kind.
    if ((name[i] == '/' || name[i] == '\\') && (TargetPlaceKind(places, name, i) & kListedReparsePoint)) return true;
  }
  return TargetPlaceKind(places, name, length) != 0;
}
