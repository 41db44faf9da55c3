// Bytes as lowercase hex digits, the form digests and identities are shown in.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

std::string HexBytes(const uint8_t *bytes, size_t n, const char *separator = "");

// The reverse of HexBytes without separator: exactly 2 * n hex digits
// (either case) into out[n]; false on anything else.
bool ParseHexBytes(const std::string &text, uint8_t *out, size_t n);
