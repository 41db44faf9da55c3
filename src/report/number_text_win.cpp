// The system's number formatter: wsprintfA, which knows "%I64d" from
// Windows XP with Service Pack 2 on. It has no floating-point conversion, so
// doubles go through the C runtime's formatter.
#include <windows.h>
#include <stdio.h>

#include "common/process_helpers.h"
#include "report/number_text.h"

void FormatInt64Text(char out[kNumberTextSize], int64_t value) { wsprintfA(out, "%I64d", value); }

void FormatUInt32Text(char out[kNumberTextSize], uint32_t value) {
  wsprintfA(out, "%lu", static_cast<unsigned long>(value));
}

void FormatInt32Text(char out[kNumberTextSize], int32_t value) {
  wsprintfA(out, "%li", static_cast<long>(value));
}

void FormatDoubleText(char out[kDoubleTextSize], double value) {
  _snprintf(out, kDoubleTextSize - 1, "%lf", value);
  out[kDoubleTextSize - 1] = '\0';
}

bool SystemFormatsInt64() { return IsOsAtLeast(5, 1, 2); }
