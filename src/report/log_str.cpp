// The report's text builder. Numbers are formatted by the system formatter
// and appended as strings, so every append goes through AddString.
#include "report/log_str.h"

#include <stdlib.h>
#include <string.h>

#include "report/number_text.h"

namespace qn {

static const int32_t kInitialCapacity = 256;

// The buffer holds capacity bytes of text plus the terminator. If this first malloc fails, buffer
// stays null, every append returns at once and Text() answers null.
Win32Str::Win32Str() : capacity(kInitialCapacity), buffer(nullptr), length(0) {
  buffer = static_cast<char *>(malloc(kInitialCapacity + 1));
  if (buffer) buffer[0] = '\0';
}

Win32Str::~Win32Str() { free(buffer); }

void Win32Str::AddString(const char *text) {
  if (!text || !buffer) return;
  size_t n = strlen(text);
  int64_t needed = static_cast<int64_t>(length) + static_cast<int64_t>(n);
  // The buffer grows to whichever is larger, twice the capacity or exactly what is needed. For
  // example, with length 200 and capacity 256, appending 100 bytes needs 300, so it grows to 512.
  if (needed >= capacity) {
    int64_t grown = 2 * static_cast<int64_t>(capacity);
    if (needed > grown) grown = needed;
    // A size of INT32_MAX or more is refused, because capacity is an int32_t and grown + 1 bytes
    // are allocated.
    char *bigger = grown < INT32_MAX ? static_cast<char *>(malloc(grown + 1)) : nullptr;
    if (!bigger) {
      // On failure everything is released, so the check at the top ends every later append and
      // Text() stays null.
      free(buffer);
      buffer = nullptr;
      capacity = 0;
      length = 0;
      return;
    }
    // length + 1 bytes are copied so the terminator comes along.
    memcpy(bigger, buffer, length + 1);
    free(buffer);
    buffer = bigger;
    capacity = static_cast<int32_t>(grown);
  }
  memcpy(buffer + length, text, n);
  length += static_cast<int32_t>(n);
  buffer[length] = '\0';
}

void Win32Str::AddSeparator() { AddString("\t"); }

void Win32Str::AddDouble(double value) {
  char text[kDoubleTextSize];
  FormatDoubleText(text, value);
  AddString(text);
}

void Win32Str::AddUInt64(uint64_t value) {
  char text[kNumberTextSize];
  // Without "%I64d" only the low 32 bits are written, so 2^32 + 5 appears as 5.
  if (SystemFormatsInt64())
    FormatInt64Text(text, static_cast<int64_t>(value));
  else
    FormatUInt32Text(text, static_cast<uint32_t>(value));
  AddString(text);
}

void Win32Str::AddInt64(int64_t value) {
  char text[kNumberTextSize];
  if (SystemFormatsInt64())
    FormatInt64Text(text, value);
  else
    FormatInt32Text(text, static_cast<int32_t>(static_cast<uint32_t>(value)));
  AddString(text);
}

void Win32Str::AddUInt32(uint32_t value) {
  char text[kNumberTextSize];
  FormatUInt32Text(text, value);
  AddString(text);
}

void Win32Str::AddInt32(int32_t value) {
  char text[kNumberTextSize];
  FormatInt32Text(text, value);
  AddString(text);
}

const char *Win32Str::Text() { return buffer; }

}  // namespace qn
