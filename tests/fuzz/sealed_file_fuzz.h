// What the fuzz targets of the folder's sealed files (the recovery journal,
// the install manifest) share: a body sealed behind its magic with a correct
// digest, so that the reader gets past its digest check, and the check that
// a file read and written again is written the same way a second time.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "payload/format/digest160.h"
#include "payload/format/grow_buffer.h"
#include "payload/txn/safe_name.h"

// Aborts unless [p, p + n) lies inside bytes.
inline void RequireWithinInput(const uint8_t *p, uint32_t n, const std::string &bytes) {
  const uint8_t *begin = reinterpret_cast<const uint8_t *>(bytes.data());
  if (p < begin || p + n > begin + bytes.size()) abort();
}

// Aborts unless the name lies inside bytes and names a file inside the folder.
inline void RequireSafeNameWithinInput(const uint8_t *p, uint32_t n, const std::string &bytes) {
  RequireWithinInput(p, n, bytes);
  if (!IsSafeRelativeName(p, n) || memchr(p, 0, n)) abort();
}

// magic + body + the digest of both.
inline std::string SealWithDigest(const char *magic, const uint8_t *body, size_t size) {
  std::string sealed = std::string(magic) + std::string(reinterpret_cast<const char *>(body), size);
  uint8_t digest[kDigestSize];
  Digest160(sealed.data(), sealed.size(), digest);
  sealed.append(reinterpret_cast<const char *>(digest), kDigestSize);
  return sealed;
}

// copy(bytes, out) reads a file and, when it is whole, writes what it read
// into *out. What it wrote once (with the shortest varints) must read back
// and give itself again.
typedef bool (*CopySealedFile)(const std::string &bytes, GrowBuffer *out);
inline void RequireStableRewrite(const std::string &sealed, CopySealedFile copy) {
  GrowBuffer out;
  GrowInit(&out);
  if (copy(sealed, &out)) {
    std::string first(reinterpret_cast<const char *>(out.data), out.size);
    GrowBuffer again;
    GrowInit(&again);
    if (!copy(first, &again) || first != std::string(reinterpret_cast<const char *>(again.data), again.size)) abort();
    GrowRelease(&again);
  }
  GrowRelease(&out);
}
