// Continuing a download whose body broke: what the answer that started the
// file announced, the range request that continues it, and what to do with
// the answer to that request. Free of any Internet library, so that every
// decision runs the same in host tests.
#pragma once
#include <stdint.h>

const uint32_t kValidatorSize = 128;  // longer validators are not kept: no resume then

// The bytes of the download file so far and the answer they came from.
struct PartialDownload {
  uint32_t bytesWritten;  // bytes of the file written from the start
  uint32_t total;         // the whole file's length as that answer announced it; 0 unknown
  // Its strong ETag, else its Last-Modified, exactly as sent; empty when it
  // had neither (the file cannot be continued then).
  char validator[kValidatorSize];
};

// The headers of an answer that the decision looks at. Texts are null when
// the header is absent.
struct AnswerHead {
  uint32_t status;
  uint32_t contentLength;  // 0 when absent
  const char *contentRange;
  const char *etag;
  const char *lastModified;
};

enum AnswerAction {
  kAnswerWhole,    // a 200: the body is the whole file, written from byte 0
  kAnswerAppend,   // a matching 206: the body continues the file
  kAnswerRestart,  // the range was refused or does not fit: ask again for the whole file
  kAnswerRefused,  // any other status: no body is taken (kResultHttpStatus)
};

// A "bytes first-last/total" value; false for anything else, for "*" as the
// total and for a range that does not lie inside the total.
bool ParseContentRange(const char *text, uint32_t *first, uint32_t *last, uint32_t *total);

// True when the file can be continued: some but not all of a known length
// is written and the answer that started it had a validator.
bool CanResume(const PartialDownload &partial);

// Empties the record: the next request asks for the whole file.
void ForgetPartial(PartialDownload *partial);

// The extra request headers that continue the file ("Range" and "If-Range",
// each ending in CRLF), or an empty text when it cannot be continued. false
// when they do not fit into size bytes.
bool RangeRequestHeaders(const PartialDownload &partial, char *out, uint32_t size);

// What to do with the answer to a request made from this record (a range
// request exactly when CanResume). A 206 is appended only when it starts at
// the bytes written, ends at the file's end, has the total of the first
// answer and, when it announces a length, the length of that range. A 206
// or 416 that does not fit asks for the whole file again; so does a 200,
// which is taken whole at once.
AnswerAction DecideAnswer(const PartialDownload &partial, const AnswerHead &answer);

// Records the 200 answer that starts the file anew: nothing written yet,
// its content length and validator.
void StartWholeFile(PartialDownload *partial, const AnswerHead &answer);
