// Host stand-in of the system number formatter: snprintf yields the same
// digits as wsprintfA for these conversions.
#include "report/number_text.h"

#include <stdio.h>

static bool g_hostFormatsInt64 = true;

void FormatInt64Text(char out[kNumberTextSize], int64_t value) {
  snprintf(out, kNumberTextSize, "%lld", static_cast<long long>(value));
}

void FormatUInt32Text(char out[kNumberTextSize], uint32_t value) {
  snprintf(out, kNumberTextSize, "%lu", static_cast<unsigned long>(value));
}

void FormatInt32Text(char out[kNumberTextSize], int32_t value) {
  snprintf(out, kNumberTextSize, "%li", static_cast<long>(value));
}

void FormatDoubleText(char out[kDoubleTextSize], double value) {
  snprintf(out, kDoubleTextSize, "%lf", value);
}

bool SystemFormatsInt64() { return g_hostFormatsInt64; }

void SetHostFormatsInt64(bool formats) { g_hostFormatsInt64 = formats; }
