/*
 * Measures each NUL-terminated name with strlen and calls the two the same when their folded unit
 * sequences compare equal.
 */
#include "payload/txn/same_name.h"

#include <stdint.h>
#include <string.h>

#include "payload/txn/name_fold.h"

bool SameRelativeName(const char *a, const char *b) {
  return CompareFoldedNames(reinterpret_cast<const uint8_t *>(a), static_cast<uint32_t>(strlen(a)),
                            reinterpret_cast<const uint8_t *>(b), static_cast<uint32_t>(strlen(b))) == 0;
}
