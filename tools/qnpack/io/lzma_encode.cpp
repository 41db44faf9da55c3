#include "io/lzma_encode.h"

#include <stdlib.h>
#include <string.h>

#include "Bra.h"
#include "LzmaEnc.h"

namespace {

void *HeapAlloc(ISzAllocPtr, size_t size) { return malloc(size); }
void HeapFree(ISzAllocPtr, void *address) { free(address); }
const ISzAlloc kHeap = {HeapAlloc, HeapFree};

struct MemoryInStream {
  ISeqInStream vt;
  const uint8_t *data;
  size_t left;
};

SRes ReadFromMemory(ISeqInStreamPtr p, void *buf, size_t *size) {
  MemoryInStream *in = reinterpret_cast<MemoryInStream *>(const_cast<ISeqInStream *>(p));
  size_t n = *size < in->left ? *size : in->left;
  memcpy(buf, in->data, n);
  in->data += n;
  in->left -= n;
  *size = n;
  return SZ_OK;
}

struct VectorOutStream {
  ISeqOutStream vt;
  std::vector<uint8_t> *out;
};

size_t WriteToVector(ISeqOutStreamPtr p, const void *buf, size_t size) {
  VectorOutStream *o = reinterpret_cast<VectorOutStream *>(const_cast<ISeqOutStream *>(p));
  const uint8_t *bytes = static_cast<const uint8_t *>(buf);
  o->out->insert(o->out->end(), bytes, bytes + size);
  return size;
}

struct ProgressBridge {
  ICompressProgress vt;
  const LzmaProgress *progress;
  uint64_t total;
};

SRes ReportProgress(ICompressProgressPtr p, UInt64 inSize, UInt64) {
  const ProgressBridge *b = reinterpret_cast<const ProgressBridge *>(p);
  if (b->progress && inSize != static_cast<UInt64>(-1)) b->progress->report(b->progress->context, inSize, b->total);
  return SZ_OK;
}

}  // namespace

LzmaSettings DefaultLzmaSettings() {
  LzmaSettings s;
  s.dictionaryBytes = 32u << 20;
  s.level = 9;
  // The longest matches LZMA can code, and a deeper match search than the
  // level's own 152 cycles: on a client's DLLs the body comes out about 0.3%
  // smaller than with 64 fast bytes, for some 15% more processor time (the
  // depth costs next to nothing there).
  s.fastBytes = 273;
  s.matchCycles = 1024;
  s.numThreads = 2;
  s.lc = 3;
  s.lp = 0;
  s.pb = 2;
  return s;
}

int LzmaCompress(const uint8_t *data, size_t size, const LzmaSettings &settings,
                 const LzmaProgress *progress, uint8_t props[5], std::vector<uint8_t> *stream) {
  CLzmaEncProps p;
  LzmaEncProps_Init(&p);
  p.level = settings.level;
  p.dictSize = settings.dictionaryBytes;
  // A dictionary larger than the input only costs encoder memory; the
  // encoder shrinks it to the input size and states the size it used.
  p.reduceSize = size;
  p.lc = settings.lc;
  p.lp = settings.lp;
  p.pb = settings.pb;
  p.fb = settings.fastBytes;
  p.mc = static_cast<UInt32>(settings.matchCycles);
  p.numThreads = settings.numThreads;
  p.writeEndMark = 0;

  CLzmaEncHandle enc = LzmaEnc_Create(&kHeap);
  if (!enc) return kLzmaEncodeMemory;
  SRes res = LzmaEnc_SetProps(enc, &p);
  SizeT propsSize = LZMA_PROPS_SIZE;
  if (res == SZ_OK) res = LzmaEnc_WriteProperties(enc, props, &propsSize);
  if (res == SZ_OK) {
    MemoryInStream in = {{ReadFromMemory}, data, size};
    VectorOutStream out = {{WriteToVector}, stream};
    ProgressBridge bridge = {{ReportProgress}, progress, size};
    stream->clear();
    stream->reserve(size / 4 + 64);
    LzmaEnc_SetDataSize(enc, size);
    res = LzmaEnc_Encode(enc, &out.vt, &in.vt, &bridge.vt, &kHeap, &kHeap);
  }
  LzmaEnc_Destroy(enc, &kHeap, &kHeap);
  if (res == SZ_OK) return kLzmaEncodeOk;
  return res == SZ_ERROR_MEM ? kLzmaEncodeMemory : kLzmaEncodeFailed;
}

void X86FilterEncode(uint8_t *data, size_t size) {
  UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  z7_BranchConvSt_X86_Enc(data, size, 0, &state);
}
