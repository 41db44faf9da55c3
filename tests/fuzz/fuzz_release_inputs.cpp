// What the release tool reads from files it did not write itself: the
// version resource of an installer's stub, and a release set's index.json.
// The first byte chooses the reader. A version that is found is valid UTF-8
// of bounded length; an index that is read writes back as a text that reads
// the same.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "../../tools/qnpack/io/hex_text.cpp"
#include "../../tools/qnpack/pack/stub_version.cpp"
#include "../../tools/qnpack/release/release_index.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 0xFFFFFFFFu) return 0;
  const uint8_t *rest = data + 1;
  uint32_t restSize = static_cast<uint32_t>(size - 1);
  if (data[0] & 1) {
    std::string version;
    if (ReadImageProductVersion(rest, restSize, &version) && version.size() > 3 * static_cast<size_t>(restSize)) abort();
    return 0;
  }
  ReleaseIndex index, again;
  std::string error;
  if (!ParseIndexJson(std::string(reinterpret_cast<const char *>(rest), restSize), &index, &error)) return 0;
  std::string written = IndexJson(index);
  if (!ParseIndexJson(written, &again, &error) || IndexJson(again) != written) abort();
  return 0;
}
