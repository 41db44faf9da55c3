#include "ui/message_tables.h"

#include <string.h>

#include "LzmaDec.h"
#include "packed_messages.h"

namespace {

struct UnpackedTables {
  bool unpacked;
  const char *english[kMessageSlots];
  LanguageRow rows[kLanguageCount];
  char texts[kUnpackedMessagesSize];
};

UnpackedTables g_tables;

// The decoder's probability table, lent once: no heap, so unpacking cannot
// fail for memory. 2048 covers the fixed part of the table in every version
// of the decoder; the rest grows with the literal bits the build chose.
CLzmaProb g_probs[2048 + (0x300 << kPackedMessagesLiteralBits)];
bool g_probsLent;

void *LendProbs(ISzAllocPtr, size_t size) {
  if (g_probsLent || size > sizeof g_probs) return nullptr;
  g_probsLent = true;
  return g_probs;
}

void ReturnProbs(ISzAllocPtr, void *address) {
  if (address) g_probsLent = false;
}

// Points *text at the text at *cursor and steps past its zero byte; false
// when no zero byte is left before end.
bool NextText(const char **cursor, const char *end, const char **text) {
  const void *zero = memchr(*cursor, 0, static_cast<size_t>(end - *cursor));
  if (!zero) return false;
  *text = *cursor;
  *cursor = static_cast<const char *>(zero) + 1;
  return true;
}

// The English texts, then each row's key and its texts, kMessageSlots each;
// nothing after.
bool SplitTexts(UnpackedTables *t) {
  const char *cursor = t->texts;
  const char *end = t->texts + kUnpackedMessagesSize;
  for (const char *&text : t->english)
    if (!NextText(&cursor, end, &text)) return false;
  for (LanguageRow &row : t->rows) {
    if (!NextText(&cursor, end, &row.key)) return false;
    for (const char *&text : row.texts)
      if (!NextText(&cursor, end, &text)) return false;
  }
  return cursor == end;
}

void Unpack(UnpackedTables *t) {
  t->unpacked = true;
  SizeT unpackedSize = kUnpackedMessagesSize;
  SizeT streamSize = kPackedMessagesSize - LZMA_PROPS_SIZE;
  ELzmaStatus status;
  const ISzAlloc alloc = {LendProbs, ReturnProbs};
  SRes res = LzmaDecode(reinterpret_cast<Byte *>(t->texts), &unpackedSize, kPackedMessages + LZMA_PROPS_SIZE,
                        &streamSize, kPackedMessages, LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &alloc);
  if (res == SZ_OK && unpackedSize == kUnpackedMessagesSize && SplitTexts(t)) return;
  // Unreachable with the bytes the build packed; empty texts rather than
  // pointers into a half-written buffer.
  for (const char *&text : t->english) text = "";
  for (LanguageRow &row : t->rows) {
    row.key = "";
    for (const char *&text : row.texts) text = "";
  }
}

const UnpackedTables &Tables() {
  if (!g_tables.unpacked) Unpack(&g_tables);
  return g_tables;
}

}  // namespace

EnglishMessageTable::operator const char *const *() const { return Tables().english; }

LanguageRowTable::operator const LanguageRow *() const { return Tables().rows; }

const EnglishMessageTable kEnglishMessages = {};
const LanguageRowTable kLanguageRows = {};
