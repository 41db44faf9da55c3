/*
 * Builds a payload body: a digest slot, the decoded size and the filter as varints, then the LZMA
 * properties and stream. When the input is empty, or compression does not shrink it, the bytes are
 * stored as they are and the decoded size is written as 0. The digest of everything after the slot
 * is written into the slot last.
 */
#include "payload_body.h"

#include <algorithm>

#include "patch_writer.h"
#include "payload/digest160.h"
#include "payload/payload_format.h"

namespace {

void FinishBody(std::vector<uint8_t> *body) {
  uint8_t digest[kDigestSize];
  // The digest covers everything after the slot, so the slot's own zero bytes never enter it.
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

}  // namespace

int BuildPayloadBody(const std::vector<uint8_t> &decoded, uint32_t filter, const LzmaSettings &settings,
                     const LzmaProgress *progress, std::vector<uint8_t> *body) {
  body->clear();
  if (decoded.empty()) {
    BuildStoredBody(decoded, body);
    return kLzmaEncodeOk;
  }
  std::vector<uint8_t> filtered;
  const std::vector<uint8_t> *input = &decoded;
  if (filter == kFilterX86) {
    filtered = decoded;
    X86FilterEncode(filtered.data(), filtered.size());
    input = &filtered;
  }
  uint8_t props[kLzmaPropsSize];
  std::vector<uint8_t> stream;
  int res = LzmaCompress(input->data(), input->size(), settings, progress, props, &stream);
  if (res != kLzmaEncodeOk) return res;
  // The filtered copy is freed before the body is assembled.
  std::vector<uint8_t>().swap(filtered);
  // Stored when props plus stream reach the input's size; e.g. for a 100-byte input, props and
  // stream totalling 100 bytes or more mean storing.
  if (kLzmaPropsSize + stream.size() >= decoded.size()) {
    BuildStoredBody(decoded, body);
    return kLzmaEncodeOk;
  }
  body->reserve(kDigestSize + 12 + stream.size());
  body->assign(kDigestSize, 0);
  AppendVarint(body, static_cast<uint32_t>(decoded.size()));
  AppendVarint(body, filter);
  body->insert(body->end(), props, props + kLzmaPropsSize);
  body->insert(body->end(), stream.begin(), stream.end());
  FinishBody(body);
  return kLzmaEncodeOk;
}
