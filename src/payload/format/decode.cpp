#include "payload/format/decode.h"

#include <stdlib.h>
#include <string.h>

#include "Bra.h"
#include "LzmaDec.h"
#include "common/result_codes.h"
#include "payload/format/block_alloc.h"
#include "payload/format/byte_reader.h"
#include "payload/format/digest160.h"
#include "payload/format/payload_format.h"

static void *LzmaAllocate(ISzAllocPtr, size_t size) { return malloc(size); }
static void LzmaRelease(ISzAllocPtr, void *address) { free(address); }

int DecodePayloadBody(const uint8_t *body, uint32_t length, GrowBuffer *out) {
  ByteReader r;
  ReaderInit(&r, body, length);
  uint8_t stated[kDigestSize];
  if (!ReadBytes(&r, stated, kDigestSize)) return kResultPayloadTruncated;
  uint8_t actual[kDigestSize];
  Digest160(r.cursor, ReaderRemaining(&r), actual);
  if (memcmp(stated, actual, kDigestSize) != 0) return kResultPayloadDigest;

  uint32_t decodedSize, filter;
  if (!ReadVarint(&r, &decodedSize) || !ReadVarint(&r, &filter)) return kResultPayloadTruncated;

  const uint32_t start = out->size;  // callers pass an empty buffer
  if (decodedSize != 0) {
    // Checked before the buffer is reserved: a stated size the 32-bit
    // installer could never hold reserves nothing.
    if (decodedSize > kMaxBlockSize - start) return kResultOutOfMemory;
    uint8_t *dest = GrowExtendTo(out, start + decodedSize);
    if (!dest) return kResultOutOfMemory;
    if (ReaderRemaining(&r) < kLzmaPropsSize) return kResultPayloadUndecodable;
    const uint8_t *props = r.cursor;
    SizeT destLength = decodedSize;
    SizeT srcLength = ReaderRemaining(&r) - kLzmaPropsSize;
    ELzmaStatus status;
    const ISzAlloc alloc = {LzmaAllocate, LzmaRelease};
    SRes res = LzmaDecode(dest, &destLength, props + kLzmaPropsSize, &srcLength, props, kLzmaPropsSize,
                          LZMA_FINISH_ANY, &status, &alloc);
    // A stream that ends with its end marker early leaves the tail of the
    // buffer undefined; everything after us expects decodedSize real bytes.
    if (res != SZ_OK || destLength != decodedSize) return kResultPayloadUndecodable;
  } else if (!GrowAppend(out, r.cursor, ReaderRemaining(&r))) {
    return kResultOutOfMemory;
  }

  if (filter == kFilterNone) return 0;
  if (filter != kFilterX86) return kResultPayloadFormat;
  if (out->size > start) {
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    z7_BranchConvSt_X86_Dec(out->data + start, out->size - start, 0, &state);
  }
  return 0;
}
