/*
 * Appends value's varint, as EncodeVarint writes it into five bytes, to out.
 */
#include "io/varint.h"

#include "payload/format/byte_reader.h"

void AppendVarint(std::vector<uint8_t> *out, uint32_t value) {
  uint8_t bytes[5];
  int n = EncodeVarint(value, bytes);
  out->insert(out->end(), bytes, bytes + n);
}
