// Report texts on their way to a terminal or a page: whatever the bytes, the
// shown text is valid UTF-8 without a control character or bidirectional
// override, and a cut or a padded column never ends inside a character.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "common/text.h"
#include "reports/report_text.h"

static void CheckShown(const std::string &text) {
  if (text.find('\0') != std::string::npos || Utf16UnitsNeeded(text.c_str()) < 0) abort();
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    unsigned char third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    if (c < 0x20 || c == 0x7F) abort();
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) abort();  // C1
    if (c == 0xE2 && next == 0x80 && third >= 0xAA && third <= 0xAE) abort();
    if (c == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9) abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t columns = data[0] % 64;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::string shown = VisibleText(text);
  CheckShown(shown);
  std::string cut = CutText(shown, columns), column = Column(text, columns);
  CheckShown(cut);
  CheckShown(column);
  if (CharCount(cut) > columns || CharCount(column) != columns) abort();
  return 0;
}
