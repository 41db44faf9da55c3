#include "io/payload_body.h"

#include <algorithm>

#include "Bra.h"
#include "io/varint.h"
#include "payload/format/digest160.h"
#include "payload/format/payload_format.h"

namespace {

// Digest, two varints of at most 5 bytes and the LZMA properties.
const size_t kBodyFieldsRoom = kDigestSize + 10 + kLzmaPropsSize;

void FinishBody(std::vector<uint8_t> *body) {
  uint8_t digest[kDigestSize];
  Digest160(body->data() + kDigestSize, body->size() - kDigestSize, digest);
  std::copy(digest, digest + kDigestSize, body->begin());
}

void BuildStoredBody(const std::vector<uint8_t> &decoded, std::vector<uint8_t> *body) {
  body->assign(kDigestSize, 0);
  AppendVarint(body, 0);  // decoded size 0: stored
  AppendVarint(body, kFilterNone);
  body->insert(body->end(), decoded.begin(), decoded.end());
  FinishBody(body);
}

// The compressed body of input (the decoded bytes, filtered when filter asks
// for it), or an empty body when storing them would be no larger. The stream
// goes into a buffer reserved for the whole input and the body's fields, so
// that it never moves while it grows (pages not written cost no memory) and
// the fields go in front of it in place.
int CompressBody(const uint8_t *input, size_t size, uint32_t filter, const LzmaSettings &settings,
                 const LzmaProgress *progress, std::vector<uint8_t> *body) {
  uint8_t props[kLzmaPropsSize];
  std::vector<uint8_t> stream;
  stream.reserve(kBodyFieldsRoom + size + size / 64 + 64);
  int res = LzmaCompress(input, size, settings, progress, props, &stream);
  body->clear();
  if (res != kLzmaEncodeOk || kLzmaPropsSize + stream.size() >= size) return res;
  std::vector<uint8_t> fields(kDigestSize, 0);
  AppendVarint(&fields, static_cast<uint32_t>(size));
  AppendVarint(&fields, filter);
  fields.insert(fields.end(), props, props + kLzmaPropsSize);
  stream.insert(stream.begin(), fields.begin(), fields.end());
  body->swap(stream);
  FinishBody(body);
  return kLzmaEncodeOk;
}

}  // namespace

int BuildPayloadBody(const std::vector<uint8_t> &decoded, uint32_t filter, const LzmaSettings &settings,
                     const LzmaProgress *progress, std::vector<uint8_t> *body) {
  std::vector<uint8_t> copy(decoded);
  return BuildPayloadBodyInPlace(&copy, filter, settings, progress, body);
}

int BuildPayloadBodyInPlace(std::vector<uint8_t> *decoded, uint32_t filter, const LzmaSettings &settings,
                            const LzmaProgress *progress, std::vector<uint8_t> *body) {
  body->clear();
  if (decoded->empty()) {
    BuildStoredBody(*decoded, body);
    return kLzmaEncodeOk;
  }
  if (filter == kFilterX86) X86FilterEncode(decoded->data(), decoded->size());
  int res = CompressBody(decoded->data(), decoded->size(), filter, settings, progress, body);
  if (filter == kFilterX86) {
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    z7_BranchConvSt_X86_Dec(decoded->data(), decoded->size(), 0, &state);
  }
  if (res != kLzmaEncodeOk) return res;
  if (body->empty()) BuildStoredBody(*decoded, body);
  return kLzmaEncodeOk;
}
