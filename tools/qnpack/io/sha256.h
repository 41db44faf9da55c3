// SHA-256 of a buffer or a file, from OpenSSL's libcrypto, as lowercase hex:
// the digest an update service publishes beside each file of a release set.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

std::string Sha256Hex(const uint8_t *data, size_t size);
