#include "payload/delta/dict_patch.h"

#include <stdlib.h>
#include <string.h>

#include "LzmaDec.h"
#include "common/result_codes.h"
#include "payload/delta/pe_patch.h"
#include "payload/format/payload_format.h"

static void *ProbsAllocate(ISzAllocPtr, size_t size) { return malloc(size); }
static void ProbsRelease(ISzAllocPtr, void *address) { free(address); }

bool IsDictionaryPatch(const ByteReader &patch) {
  return ReaderRemaining(&patch) >= sizeof kDictPatchTag &&
         memcmp(patch.cursor, kDictPatchTag, sizeof kDictPatchTag) == 0;
}

bool ReadDictionaryPatchHeader(ByteReader *patch, DictPatchHeader *h) {
  ByteReader r = *patch;
  if (!IsDictionaryPatch(r)) return false;
  Skip(&r, sizeof kDictPatchTag);
  h->maps = r;
  if (!SkipMaps(&r, &h->mapCount, &h->mostSteps) || !ReadVarint(&r, &h->oldSize) || !ReadVarint(&r, &h->newSize))
    return false;
  *patch = r;
  return true;
}

int DecodeBehindOld(GrowBuffer *block, uint32_t newSize, ByteReader *stream) {
  if (ReaderRemaining(stream) < kLzmaPropsSize) return kResultPayloadUndecodable;
  const uint8_t *props = stream->cursor;
  Skip(stream, kLzmaPropsSize);
  const ISzAlloc alloc = {ProbsAllocate, ProbsRelease};
  CLzmaDec dec;
  LzmaDec_CONSTRUCT(&dec)
  SRes res = LzmaDec_AllocateProbs(&dec, props, kLzmaPropsSize, &alloc);
  if (res == SZ_ERROR_MEM) return kResultOutOfMemory;
  if (res != SZ_OK) return kResultPayloadUndecodable;
  const uint32_t oldLength = block->size;
  if (newSize == 0 || !GrowReserve(block, oldLength + newSize)) {
    LzmaDec_FreeProbs(&dec, &alloc);
    return newSize == 0 ? 0 : kResultOutOfMemory;
  }
  // The block is the decoder's whole window: the old bytes stand where the
  // stream's first bytes would have been, so the decoder is set up as if it
  // had produced them itself. Its position counts from the first old byte
  // (the literal and match states depend on it), the byte before the first
  // new one is the last old one, and a distance is checked against all that
  // lies behind the position, or the stated dictionary once it is full.
  dec.dic = block->data;
  dec.dicBufSize = oldLength + newSize;
  LzmaDec_Init(&dec);
  dec.dicPos = oldLength;
  dec.processedPos = oldLength;
  if (oldLength >= dec.prop.dicSize) dec.checkDicSize = dec.prop.dicSize;
  SizeT inLength = ReaderRemaining(stream);
  ELzmaStatus status;
  LzmaDec_DecodeToDic(&dec, oldLength + newSize, stream->cursor, &inLength, LZMA_FINISH_ANY, &status);
  Skip(stream, static_cast<uint32_t>(inLength));
  block->size = static_cast<uint32_t>(dec.dicPos);
  LzmaDec_FreeProbs(&dec, &alloc);
  return 0;
}
