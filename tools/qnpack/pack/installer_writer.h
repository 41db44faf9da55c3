// Puts an installer together: the stub image, the payload (header and body)
// and the trailer that lets the installer find the payload from the end.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// 04 00 and the flags word, little-endian.
void MakePayloadHeader(uint16_t flags, uint8_t header[4]);
// The marker and the payload length, little-endian.
void MakePayloadTrailer(uint32_t payloadLength, uint8_t trailer[16]);

struct PendingFile;

// Writes stub + header + body + trailer into the pending output and commits
// it; refuses a result of 2 GiB or more, which the installer cannot map. The
// output is discarded on failure.
bool WriteInstaller(PendingFile *out, const std::vector<uint8_t> &stub, uint16_t flags,
                    const std::vector<uint8_t> &body, std::string *error);
