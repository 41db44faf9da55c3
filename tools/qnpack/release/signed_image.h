// What a signing tool may do to an installer: add an Authenticode
// certificate table and nothing else. The table is appended at the end of
// the file (behind zero padding to 8 bytes) and named by the image's
// security directory; the image's checksum field may change with it. Every
// other byte of the installer that was built, stub and payload alike, must
// come back as it was.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// True when signedBytes is built, or built with a certificate table added as
// above; else false with *why saying what changed.
bool CheckSignedInstaller(const std::vector<uint8_t> &built, const std::vector<uint8_t> &signedBytes,
                          std::string *why);

// Sets the checksum and security-directory fields of an image's headers to
// zero (nothing when it has no such fields): what is left of a stub is the
// same whether or not its installer was signed since.
void ZeroSignatureFields(uint8_t *image, size_t size);
