/*
 * Builds an installer's bytes and writes them through a pending output file: the stub, a four-byte
 * payload header, the compressed body and a trailer holding the marker and the payload length. The
 * two Make helpers fill fixed buffers. WriteInstaller checks the total size first, writes the four
 * parts in order and then commits, discarding the output on any failure.
 */
#include "pack/installer_writer.h"

#include <string.h>

#include "io/file_system.h"
#include "payload/format/payload_format.h"

void MakePayloadHeader(uint16_t flags, uint8_t header[4]) {
  // The header length goes first as its own 16-bit little-endian word, then the flags word the
  // same way.
  header[0] = static_cast<uint8_t>(kHeaderLength);
  header[1] = static_cast<uint8_t>(kHeaderLength >> 8);
  header[2] = static_cast<uint8_t>(flags);
  header[3] = static_cast<uint8_t>(flags >> 8);
}

void MakePayloadTrailer(uint32_t payloadLength, uint8_t trailer[16]) {
  BuildTrailerMarker(trailer);
  // The four bytes after the marker hold the length, low byte first: 0x00012345 is written as 45
  // 23 01 00.
  for (int i = 0; i < 4; i++) trailer[kMarkerSize + i] = static_cast<uint8_t>(payloadLength >> (8 * i));
}

bool WriteInstaller(PendingFile *out, const std::vector<uint8_t> &stub, uint16_t flags,
                    const std::vector<uint8_t> &body, std::string *error) {
  // The payload length counts the header and the body but not the stub or the trailer; the sum is
  // made in 64 bits so a huge body cannot wrap before the check.
  uint64_t payloadLength = kHeaderLength + static_cast<uint64_t>(body.size());
  uint64_t total = stub.size() + payloadLength + kTrailerSize;
  // 0x80000000 is 2 GiB; checking before any write also keeps the 32-bit cast of payloadLength
  // below exact.
  if (total >= 0x80000000u) {
    *error = out->finalPath + ": the installer would be 2 GiB or larger, which the installer cannot read";
    PendingDiscard(out);
    return false;
  }
  uint8_t header[4], trailer[kTrailerSize];
  MakePayloadHeader(flags, header);
  MakePayloadTrailer(static_cast<uint32_t>(payloadLength), trailer);
  // The && chain stops at the first failed write, so *error keeps that write's message.
  bool ok = PendingWrite(out, stub.data(), stub.size(), error) && PendingWrite(out, header, sizeof header, error) &&
            PendingWrite(out, body.data(), body.size(), error) && PendingWrite(out, trailer, sizeof trailer, error);
  if (!ok) {
    PendingDiscard(out);
    return false;
  }
  return PendingCommit(out, error);
}
