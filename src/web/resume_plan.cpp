/*
 * Pure decisions for continuing a broken download. RangeRequestHeaders builds the request from a
 * PartialDownload, DecideAnswer judges the answer, and StartWholeFile or ForgetPartial reset the
 * record. A validator passes Keepable before it is stored, so what goes back into If-Range is
 * printable ASCII.
 */
#include "web/resume_plan.h"

#include <string.h>

#include "report/number_text.h"

namespace {

// Decimal digits into *value; false without a digit or past 32 bits.
bool TakeNumber(const char **at, uint32_t *value) {
  const char *p = *at;
  uint64_t v = 0;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    // Checked after every digit, so a long run of digits stops before the 64-bit value could
    // overflow.
    if (v > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(v);
  *at = p;
  return true;
}

// Printable ASCII and short enough to keep: the value goes back into a
// request header, where a line break would start a header of the server's
// choosing.
bool Keepable(const char *value) {
  if (!value || !value[0] || strlen(value) >= kValidatorSize) return false;
  for (const char *p = value; *p; p++)
    if (*p < 0x20 || *p > 0x7E) return false;
  return true;
}

// A weak ETag ("W/...") must not be used in If-Range: a server would always
// answer with the whole file.
const char *UsableValidator(const AnswerHead &answer) {
  if (Keepable(answer.etag) && strncmp(answer.etag, "W/", 2) != 0) return answer.etag;
  if (Keepable(answer.lastModified)) return answer.lastModified;
  return nullptr;
}

}  // namespace

bool ParseContentRange(const char *text, uint32_t *first, uint32_t *last, uint32_t *total) {
  if (!text || strncmp(text, "bytes", 5) != 0) return false;
  const char *p = text + 5;
  // At least one space must follow "bytes", so "bytes1-2/3" is refused.
  if (*p != ' ') return false;
  while (*p == ' ') p++;
  if (!TakeNumber(&p, first) || *p++ != '-' || !TakeNumber(&p, last) || *p++ != '/' || !TakeNumber(&p, total))
    return false;
  while (*p == ' ') p++;
  // Trailing spaces are allowed. For example, "bytes 100-199/200" gives first 100, last 199 and
  // total 200.
  return *p == 0 && *first <= *last && *last < *total;
}

bool CanResume(const PartialDownload &partial) {
  return partial.bytesWritten > 0 && partial.bytesWritten < partial.total && partial.validator[0] != 0;
}

void ForgetPartial(PartialDownload *partial) {
  partial->bytesWritten = 0;
  partial->total = 0;
  partial->validator[0] = 0;
}

bool RangeRequestHeaders(const PartialDownload &partial, char *out, uint32_t size) {
  if (size == 0) return false;
  out[0] = 0;
  if (!CanResume(partial)) return true;
  char number[kNumberTextSize];
  FormatUInt32Text(number, partial.bytesWritten);
  const char *parts[] = {"Range: bytes=", number, "-\r\nIf-Range: ", partial.validator, "\r\n"};
  size_t need = 1;
  for (const char *part : parts) need += strlen(part);
  // need counts the terminator. On false, out is left as the empty text written above.
  if (need > size) return false;
  for (const char *part : parts) strcat(out, part);
  return true;
}

AnswerAction DecideAnswer(const PartialDownload &partial, const AnswerHead &answer) {
  // A 200 is taken whole, whether or not a range was asked for.
  if (answer.status == 200) return kAnswerWhole;
  bool askedRange = CanResume(partial);
  if (!askedRange) return kAnswerRefused;
  // A 416, or an unreadable Content-Range further on, leads to a request for the whole file rather
  // than a refusal.
  if (answer.status == 416) return kAnswerRestart;
  if (answer.status != 206) return kAnswerRefused;
  uint32_t first = 0, last = 0, total = 0;
  if (!ParseContentRange(answer.contentRange, &first, &last, &total)) return kAnswerRestart;
  // Example: with 1000 of 5000 written, "bytes 1000-4999/5000" fits when Content-Length is 0 or
  // 4000.
  bool fits = first == partial.bytesWritten && total == partial.total && last == total - 1 &&
              (answer.contentLength == 0 || answer.contentLength == last - first + 1);
  return fits ? kAnswerAppend : kAnswerRestart;
}

void StartWholeFile(PartialDownload *partial, const AnswerHead &answer) {
  ForgetPartial(partial);
  // total stays 0 when the 200 had no Content-Length, which keeps CanResume false for this file.
  partial->total = answer.contentLength;
  const char *validator = UsableValidator(answer);
  if (validator) strcpy(partial->validator, validator);
}
