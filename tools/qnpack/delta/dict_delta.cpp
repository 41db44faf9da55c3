#include "delta/dict_delta.h"

#include <lzma.h>

#include "io/varint.h"
#include "payload/delta/dict_patch.h"

namespace {

// The largest dictionary liblzma's coder takes.
const uint64_t kLargestDictionary = 1536ull << 20;

}  // namespace

DictionarySettings DefaultDictionarySettings() { return {3, 0, 2, 273, 0}; }

int AppendDictionaryStream(const uint8_t *dictBytes, uint32_t dictSize, const uint8_t *newBytes, uint32_t newSize,
                           const DictionarySettings &settings, std::vector<uint8_t> *out, StreamCuts *cuts) {
  // The dictionary holds the old bytes and the new ones before the coded
  // position, so that a match may reach back to the first old byte, and the
  // coder counts its position from the first old byte as the applier does.
  uint64_t span = uint64_t(dictSize) + newSize;
  if (span > kLargestDictionary) return kDictionaryTooLarge;
  uint32_t dictionary = span < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : static_cast<uint32_t>(span);

  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9)) return kDictionaryFailed;
  options.dict_size = dictionary;
  options.preset_dict = dictSize ? dictBytes : nullptr;
  options.preset_dict_size = dictSize;
  options.lc = static_cast<uint32_t>(settings.lc);
  options.lp = static_cast<uint32_t>(settings.lp);
  options.pb = static_cast<uint32_t>(settings.pb);
  options.nice_len = settings.niceLength;
  options.depth = settings.depth;
  options.mf = LZMA_MF_BT4;
  options.mode = LZMA_MODE_NORMAL;
  // The applier knows the new size: no end marker.
  options.ext_flags = 0;
  options.ext_size_low = UINT32_MAX;
  options.ext_size_high = UINT32_MAX;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_ret ret = lzma_raw_encoder(&stream, filters);
  if (ret != LZMA_OK) return ret == LZMA_MEM_ERROR ? kDictionaryMemory : kDictionaryFailed;

  size_t begin = out->size();
  out->push_back(static_cast<uint8_t>((settings.pb * 5 + settings.lp) * 9 + settings.lc));
  for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(dictionary >> (8 * i)));

  // The new bytes go in piece by piece when the caller asks how much
  // stream each piece ends at; the stream is the same as in one piece.
  size_t pieces = cuts ? cuts->ends.size() : 0, piece = 0;
  if (cuts) cuts->streamAt.clear();
  stream.next_in = newBytes;
  stream.avail_in = pieces ? cuts->ends[0] : newSize;
  lzma_action action = pieces > 1 ? LZMA_RUN : LZMA_FINISH;
  size_t used = out->size();
  for (;;) {
    out->resize(used + (1u << 20) + newSize / 8);
    stream.next_out = out->data() + used;
    stream.avail_out = out->size() - used;
    ret = lzma_code(&stream, action);
    used = out->size() - stream.avail_out;
    if (ret != LZMA_OK) break;
    if (action == LZMA_RUN && stream.avail_in == 0) {
      cuts->streamAt.push_back(stream.total_out);
      piece++;
      stream.avail_in = cuts->ends[piece] - cuts->ends[piece - 1];
      if (piece + 1 == pieces) action = LZMA_FINISH;
    }
  }
  out->resize(used);
  if (cuts && ret == LZMA_STREAM_END) cuts->streamAt.push_back(stream.total_out);
  lzma_end(&stream);
  if (ret == LZMA_STREAM_END) return kDictionaryOk;
  out->resize(begin);
  return ret == LZMA_MEM_ERROR ? kDictionaryMemory : kDictionaryFailed;
}

int MakeDictionaryPatch(const uint8_t *oldBytes, uint32_t oldSize, const uint8_t *newBytes, uint32_t newSize,
                        const std::vector<uint8_t> &maps, const DictionarySettings &settings,
                        std::vector<uint8_t> *patch, StreamCuts *cuts) {
  if (uint64_t(oldSize) + newSize > kLargestDictionary) return kDictionaryTooLarge;
  size_t begin = patch->size();
  patch->insert(patch->end(), kDictPatchTag, kDictPatchTag + sizeof kDictPatchTag);
  patch->insert(patch->end(), maps.begin(), maps.end());
  AppendVarint(patch, oldSize);
  AppendVarint(patch, newSize);
  int res = AppendDictionaryStream(oldBytes, oldSize, newBytes, newSize, settings, patch, cuts);
  if (res != kDictionaryOk) patch->resize(begin);
  return res;
}
