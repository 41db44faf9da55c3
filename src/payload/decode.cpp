/*
 * Turns a payload body into its archive bytes. It checks the stated digest over the rest of the
 * body, then either LZMA-decodes the data or copies it into the output buffer, and finally undoes
 * the x86 branch filter when asked.
 */
#include "payload/decode.h"

#include <stdlib.h>
#include <string.h>

#include "Bra.h"
#include "LzmaDec.h"
#include "payload/byte_reader.h"
#include "payload/digest160.h"
#include "payload/payload_format.h"

static void *LzmaAllocate(ISzAllocPtr, size_t size) { return malloc(size); }
static void LzmaRelease(ISzAllocPtr, void *address) { free(address); }

int DecodePayloadBody(const uint8_t *body, uint32_t length, GrowBuffer *out) {
  ByteReader r;
  ReaderInit(&r, body, length);
  uint8_t stated[kDigestSize];
  if (!ReadBytes(&r, stated, kDigestSize)) return 1;
  uint8_t actual[kDigestSize];
  // The digest covers everything after it, the sizes and the filter included, so damage there is
  // caught before those values are used.
  Digest160(r.cursor, ReaderRemaining(&r), actual);
  if (memcmp(stated, actual, kDigestSize) != 0) return 2;

  uint32_t decodedSize, filter;
  if (!ReadVarint(&r, &decodedSize) || !ReadVarint(&r, &filter)) return 1;

  const uint32_t start = out->size;  // callers pass an empty buffer
  // A decoded size of 0 means the rest of the body is stored uncompressed and is appended as it
  // is.
  if (decodedSize != 0) {
    // Rejects a size whose sum with start would wrap past 32 bits.
    if (decodedSize > 0xFFFFFFFFu - start) return 11;
    uint8_t *dest = GrowExtendTo(out, start + decodedSize);
    if (!dest) return 11;
    if (ReaderRemaining(&r) < kLzmaPropsSize) return 3;
    const uint8_t *props = r.cursor;
    SizeT destLength = decodedSize;
    SizeT srcLength = ReaderRemaining(&r) - kLzmaPropsSize;
    ELzmaStatus status;
    const ISzAlloc alloc = {LzmaAllocate, LzmaRelease};
    SRes res = LzmaDecode(dest, &destLength, props + kLzmaPropsSize, &srcLength, props, kLzmaPropsSize,
                          LZMA_FINISH_ANY, &status, &alloc);
    // A stream that ends with its end marker early leaves the tail of the
    // buffer undefined; everything after us expects decodedSize real bytes.
    if (res != SZ_OK || destLength != decodedSize) return 3;
  } else if (!GrowAppend(out, r.cursor, ReaderRemaining(&r))) {
    return 11;
  }

  if (filter == kFilterNone) return 0;
  if (filter != kFilterX86) return 4;
  if (out->size > start) {
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    // The filter works in place on only the bytes this call added, with position 0 at the first of
    // them.
    z7_BranchConvSt_X86_Dec(out->data + start, out->size - start, 0, &state);
  }
  return 0;
}
