// The report line from outside text (the installer name and the uid come from
// the command line): the line is built, percent-encoded into the fixed
// buffer and decoded again; the decoded text must be a prefix of the line,
// cut only at a whole encoded byte, and nothing may be written past the
// buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "report/log_str.h"
#include "report/percent_encode.h"
#include "report/result_message.h"

static int HexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Two texts separated by the first zero byte.
  char *text = static_cast<char *>(malloc(size + 2));
  memcpy(text, data, size);
  text[size] = 0;
  text[size + 1] = 0;
  const char *uid = text + strlen(text) + (strlen(text) < size ? 1 : 0);

  qn::WebInstallerResult1Message m;
  m.installerName = text;
  m.uid = uid;
  m.windowX = static_cast<int64_t>(size) * -7919;
  qn::Win32Str line;
  qn::AppendReportLine(m, &line);
  if (!line.Text()) abort();

  char *encoded = static_cast<char *>(malloc(kEncodedLineSize));  // exact size: ASan sees any overrun
  size_t n = PercentEncode(line.Text(), encoded, kEncodedLineSize);
  if (n >= kEncodedLineSize || encoded[n] != 0 || strlen(encoded) != n) abort();

  size_t decoded = 0;
  for (size_t i = 0; i < n; decoded++) {
    unsigned char c;
    if (encoded[i] == '%') {
      if (i + 2 >= n + 1) abort();  // a cut inside an escape
      c = static_cast<unsigned char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]));
      i += 3;
    } else {
      c = static_cast<unsigned char>(encoded[i]);
      i += 1;
    }
    if (c != static_cast<unsigned char>(line.Text()[decoded])) abort();
  }
  // Cut only when the next byte's encoded form would not have fit.
  if (decoded < static_cast<size_t>(line.length) && n + 1 < kEncodedLineSize - 2) abort();
  free(encoded);
  free(text);
  return 0;
}
