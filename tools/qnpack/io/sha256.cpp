/*
 * Hashes a buffer with OpenSSL's one-shot SHA256, returned as HexBytes text.
 */
#include "io/sha256.h"

#include <openssl/sha.h>

#include "io/hex_text.h"

std::string Sha256Hex(const uint8_t *data, size_t size) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(data, size, digest);
  return HexBytes(digest, sizeof digest);
}
