// DecodePayloadBody on arbitrary bodies. The input is everything after the
// digest; the digest is computed here so that the LZMA decoder and the
// filter, not only the digest check, see the bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/result_codes.h"
#include "payload/format/byte_reader.h"
#include "payload/format/decode.h"
#include "payload/format/digest160.h"

// Stays below the fuzzer's allocation limit; larger sizes only allocate more.
static const uint32_t kMaxDecodedSize = 64u << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  ByteReader r;
  ReaderInit(&r, data, static_cast<uint32_t>(size));
  uint32_t decodedSize;
  if (ReadVarint(&r, &decodedSize) && decodedSize > kMaxDecodedSize) return 0;

  uint8_t *body = static_cast<uint8_t *>(malloc(size + kDigestSize));
  Digest160(data, size, body);
  if (size) memcpy(body + kDigestSize, data, size);
  GrowBuffer out;
  GrowInit(&out);
  int result = DecodePayloadBody(body, static_cast<uint32_t>(size + kDigestSize), &out);
  if (result != 0 && result != kResultPayloadTruncated && result != kResultPayloadUndecodable &&
      result != kResultPayloadFormat)
    abort();
  if (result == 0 && decodedSize != 0 && out.size != decodedSize) abort();
  GrowRelease(&out);

  // The same body with one digest byte changed is refused before decoding.
  body[0] ^= 1;
  result = DecodePayloadBody(body, static_cast<uint32_t>(size + kDigestSize), &out);
  if (result != kResultPayloadDigest) abort();
  GrowRelease(&out);
  free(body);
  return 0;
}
