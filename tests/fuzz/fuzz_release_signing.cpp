// What the release tool takes back from a signing tool and from its command
// line before a set is published: a signed installer compared with the one
// that was built, a URL base, and a sign command split into words. The
// first byte chooses the reader. A signed file is accepted only when the
// built installer is a prefix of it apart from the signature fields; words
// keep placeholders replaced exactly once.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../tools/qnpack/release/command_words.cpp"
#include "../../tools/qnpack/release/signed_image.cpp"
#include "../../tools/qnpack/release/url_base.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint8_t *rest = data + 1;
  size_t restSize = size - 1;
  std::string text(reinterpret_cast<const char *>(rest), restSize);
  std::string why;
  switch (data[0] % 3) {
    case 0: {
      // The second byte splits the rest: the built installer, then what
      // the signing tool left.
      size_t cut = restSize > 1 ? rest[0] * (restSize - 1) / 255 : 0;
      std::vector<uint8_t> built(rest + 1, rest + 1 + cut), signedBytes(rest + 1, rest + restSize);
      std::vector<uint8_t> other(rest + 1 + cut, rest + restSize);
      if (CheckSignedInstaller(built, signedBytes, &why)) {
        std::vector<uint8_t> a(built), b(signedBytes.begin(), signedBytes.begin() + built.size());
        ZeroSignatureFields(a.data(), a.size());
        ZeroSignatureFields(b.data(), b.size());
        if (a != b) abort();
      }
      CheckSignedInstaller(built, other, &why);
      break;
    }
    case 1:
      if (CheckUrlBase(text, &why) && (text.find('#') != std::string::npos || text.empty())) abort();
      break;
    default: {
      std::vector<std::string> words;
      if (!SplitCommandWords(text, &words, &why)) break;
      if (words.empty()) abort();
      for (const std::string &w : words) {
        std::string once = ReplacePlaceholders(w, "{out}", "{in}");
        if (ReplacePlaceholders(w, "", "").size() > w.size()) abort();
        (void)once;
      }
      break;
    }
  }
  return 0;
}
