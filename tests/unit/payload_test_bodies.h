// Builders for payload bodies, archives and installer images used by the
// payload tests: the writer side of the formats, kept small and literal.
#pragma once
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Bra.h"
#include "LzmaEnc.h"
#include "payload/format/byte_reader.h"
#include "payload/format/decode.h"
#include "payload/format/digest160.h"
#include "payload/format/grow_buffer.h"
#include "payload/format/payload_format.h"

namespace payload_test {

typedef std::vector<uint8_t> Bytes;

inline void Put(Bytes *b, const void *p, size_t n) {
  const uint8_t *q = static_cast<const uint8_t *>(p);
  b->insert(b->end(), q, q + n);
}
// DecodePayloadBody's result and the bytes it decoded.
struct Decoded {
  int result;
  Bytes bytes;
};

inline Decoded Decode(const Bytes &body) {
  GrowBuffer out;
  GrowInit(&out);
  Decoded d;
  d.result = DecodePayloadBody(body.data(), static_cast<uint32_t>(body.size()), &out);
  if (out.size) d.bytes.assign(out.data, out.data + out.size);
  GrowRelease(&out);
  return d;
}

inline void PutText(Bytes *b, const std::string &s) { Put(b, s.data(), s.size()); }
inline void PutVarint(Bytes *b, uint32_t v) {
  uint8_t out[5];
  Put(b, out, static_cast<size_t>(EncodeVarint(v, out)));
}
inline void PutLe32(Bytes *b, uint32_t v) {
  for (int i = 0; i < 4; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Bytes that look like x86 code: calls and jumps the branch filter rewrites.
inline Bytes X86Like(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  for (size_t i = 0; i + 5 <= n; i += 13) {
    b[i] = (i / 13) % 2 ? 0xE8 : 0xE9;
    b[i + 4] = (i / 13) % 3 ? 0x00 : 0xFF;
  }
  return b;
}

inline void X86Encode(Bytes *b) {
  if (b->empty()) return;
  UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  z7_BranchConvSt_X86_Enc(b->data(), b->size(), 0, &state);
}
inline void X86Decode(Bytes *b) {
  if (b->empty()) return;
  UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  z7_BranchConvSt_X86_Dec(b->data(), b->size(), 0, &state);
}

inline void *EncAlloc(ISzAllocPtr, size_t size) { return malloc(size); }
inline void EncFree(ISzAllocPtr, void *p) { free(p); }

// Raw LZMA stream of data (lc 3, lp 0, pb 2, 64 KiB dictionary); props
// receives the 5 property bytes.
inline Bytes Compress(const Bytes &data, bool endMark, uint8_t props[5]) {
  CLzmaEncProps p;
  LzmaEncProps_Init(&p);
  p.level = 5;
  p.dictSize = 1 << 16;
  p.lc = 3;
  p.lp = 0;
  p.pb = 2;
  p.numThreads = 1;
  Bytes out(data.size() + data.size() / 2 + 1024);
  SizeT outLength = out.size();
  SizeT propsSize = 5;
  const ISzAlloc alloc = {EncAlloc, EncFree};
  SRes res = LzmaEncode(out.data(), &outLength, data.data(), data.size(), &p, props, &propsSize,
                        endMark ? 1 : 0, nullptr, &alloc, &alloc);
  if (res != SZ_OK || propsSize != 5) return Bytes();
  out.resize(outLength);
  return out;
}

// Digest, then everything else as given.
inline Bytes SealBody(const Bytes &rest) {
  Bytes body(kDigestSize);
  Digest160(rest.data(), rest.size(), body.data());
  Put(&body, rest.data(), rest.size());
  return body;
}

inline Bytes StoredBody(const Bytes &data, uint32_t filter) {
  Bytes rest;
  PutVarint(&rest, 0);
  PutVarint(&rest, filter);
  Put(&rest, data.data(), data.size());
  return SealBody(rest);
}

// An LZMA body: data is filtered first when filter is 1; decodedSize 0 means
// the data's own size. streamCut drops bytes from the end of the stream.
inline Bytes LzmaBody(Bytes data, uint32_t filter, bool endMark = false, uint32_t decodedSize = 0,
                      size_t streamCut = 0) {
  if (filter == 1) X86Encode(&data);
  uint8_t props[5];
  Bytes stream = Compress(data, endMark, props);
  stream.resize(stream.size() - streamCut);
  Bytes rest;
  PutVarint(&rest, decodedSize ? decodedSize : static_cast<uint32_t>(data.size()));
  PutVarint(&rest, filter);
  Put(&rest, props, 5);
  Put(&rest, stream.data(), stream.size());
  return SealBody(rest);
}

inline Bytes Trailer(uint32_t payloadLength) {
  Bytes t(kMarkerSize);
  BuildTrailerMarker(t.data());
  PutLe32(&t, payloadLength);
  return t;
}

// The web installer's address list: a count, then each string with its
// terminating zero, after its length.
inline Bytes AddressList(std::initializer_list<std::string> strings) {
  Bytes b;
  PutLe32(&b, static_cast<uint32_t>(strings.size()));
  for (const std::string &s : strings) {
    PutLe32(&b, static_cast<uint32_t>(s.size() + 1));
    Put(&b, s.c_str(), s.size() + 1);
  }
  return b;
}

// An installer file: image bytes, header (L, flags), body, trailer.
inline Bytes Installer(const Bytes &image, uint16_t flags, const Bytes &body) {
  Bytes f = image;
  Bytes payload = {4, 0, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
  Put(&payload, body.data(), body.size());
  Put(&f, payload.data(), payload.size());
  Bytes t = Trailer(static_cast<uint32_t>(payload.size()));
  Put(&f, t.data(), t.size());
  return f;
}

}  // namespace payload_test
