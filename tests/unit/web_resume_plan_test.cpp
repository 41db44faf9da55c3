// Continuing a broken download: the first answer, the break, the range
// request made from them, and what becomes of the second answer.
#include <gtest/gtest.h>

#include <string>

#include "web/resume_plan.h"

namespace {

// Tests the plan for continuing a broken download. StartWholeFile records the first answer in a
// PartialDownload, and each case then sets how many bytes were written before the break.
// RangeRequestHeaders builds the Range and If-Range headers from that state, and CanResume must
// agree with whether any were produced. DecideAnswer then sorts the second answer into append,
// whole, restart or refused. The If-Range validator is a strong ETag when there is one and
// otherwise Last-Modified. A 206 is appended only when its Content-Range starts at the break and
// runs to the last byte of the same total.
const char kEtag[] = "\"v1\"";
const char kDate[] = "Sun, 06 Nov 2026 08:49:37 GMT";

// Null range, etag or lastModified means that header was absent. A first answer of length 0 leaves
// nothing to resume, but a 206 of length 0 is still appended when its range fits.
AnswerHead Head(uint32_t status, uint32_t length, const char *range = nullptr, const char *etag = nullptr,
                const char *lastModified = nullptr) {
  return AnswerHead{status, length, range, etag, lastModified};
}

}  // namespace

TEST(ResumePlan, FirstAnswerBreakSecondAnswer) {
  // An empty request string means no range may be asked, so any 206 in the second answer must be
  // refused. Worked row: a total of 1000 broken at 400 asks "bytes=400-", and only a 206 of "bytes
  // 400-999/1000" with length 600 (999-400+1) or an unknown length 0 is appended.
  struct Case {
    const char *what;
    AnswerHead first;
    uint32_t brokeAt;
    const char *request;  // the extra headers of the second request
    AnswerHead second;
    AnswerAction action;
  } cases[] = {
      {"matching 206 is appended", Head(200, 1000, nullptr, kEtag), 400,
       "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n", Head(206, 600, "bytes 400-999/1000"), kAnswerAppend},
      {"206 without a length", Head(200, 1000, nullptr, kEtag), 400, "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n",
       Head(206, 0, "bytes 400-999/1000"), kAnswerAppend},
      {"Last-Modified when there is no ETag", Head(200, 1000, nullptr, nullptr, kDate), 1,
       "Range: bytes=1-\r\nIf-Range: Sun, 06 Nov 2026 08:49:37 GMT\r\n", Head(206, 999, "bytes 1-999/1000"),
       kAnswerAppend},
      {"a weak ETag gives way to Last-Modified", Head(200, 1000, nullptr, "W/\"x\"", kDate), 10,
       "Range: bytes=10-\r\nIf-Range: Sun, 06 Nov 2026 08:49:37 GMT\r\n", Head(206, 990, "bytes 10-999/1000"),
       kAnswerAppend},
      {"server ignores Range: taken whole", Head(200, 1000, nullptr, kEtag), 400,
       "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n", Head(200, 1000, nullptr, kEtag), kAnswerWhole},
      {"file changed: taken whole", Head(200, 1000, nullptr, kEtag), 400, "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n",
       Head(200, 1200, nullptr, "\"v2\""), kAnswerWhole},
      {"206 at another start", Head(200, 1000, nullptr, kEtag), 400, "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n",
       Head(206, 700, "bytes 300-999/1000"), kAnswerRestart},
      {"206 of another total", Head(200, 1000, nullptr, kEtag), 400, "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n",
       Head(206, 800, "bytes 400-1199/1200"), kAnswerRestart},
      {"206 that stops short of the end", Head(200, 1000, nullptr, kEtag), 400,
       "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n", Head(206, 100, "bytes 400-499/1000"), kAnswerRestart},
      {"206 whose length is not its range", Head(200, 1000, nullptr, kEtag), 400,
       "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n", Head(206, 1000, "bytes 400-999/1000"), kAnswerRestart},
      {"206 with an unknown total", Head(200, 1000, nullptr, kEtag), 400, "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n",
       Head(206, 600, "bytes 400-999/*"), kAnswerRestart},
      {"206 without Content-Range", Head(200, 1000, nullptr, kEtag), 400, "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n",
       Head(206, 600), kAnswerRestart},
      {"416", Head(200, 1000, nullptr, kEtag), 400, "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n", Head(416, 0),
       kAnswerRestart},
      {"503 keeps the file for the next try", Head(200, 1000, nullptr, kEtag), 400,
       "Range: bytes=400-\r\nIf-Range: \"v1\"\r\n", Head(503, 0), kAnswerRefused},
      // Without a validator nothing is asked as a range, so no 206 can be trusted.
      {"no validator: whole request", Head(200, 1000), 400, "", Head(200, 1000), kAnswerWhole},
      {"no validator: a 206 is refused", Head(200, 1000), 400, "", Head(206, 600, "bytes 400-999/1000"),
       kAnswerRefused},
      {"no length: whole request", Head(200, 0, nullptr, kEtag), 400, "", Head(206, 600, "bytes 400-999/1000"),
       kAnswerRefused},
      {"nothing written: whole request", Head(200, 1000, nullptr, kEtag), 0, "", Head(416, 0), kAnswerRefused},
      {"a validator with a line break is not sent back", Head(200, 1000, nullptr, "\"a\"\r\nX: 1"), 400, "",
       Head(200, 1000), kAnswerWhole},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Zeroing the record first keeps StartWholeFile from seeing state left over from the previous
    // case.
    PartialDownload partial = {};
    StartWholeFile(&partial, c.first);
    partial.bytesWritten = c.brokeAt;
    char headers[256];
    ASSERT_TRUE(RangeRequestHeaders(partial, headers, sizeof headers));
    EXPECT_EQ(std::string(headers), c.request);
    // Ties CanResume to the header text: a non-empty request means the download is resumable.
    EXPECT_EQ(CanResume(partial), c.request[0] != 0);
    EXPECT_EQ(DecideAnswer(partial, c.second), c.action);
  }
}

// A zeroed record has asked for no range, so only a plain 200 is taken whole. Every other status
// here, including a 206 with a well-formed range, is refused.
TEST(ResumePlan, AnyStatusButTwoHundredIsRefusedWithoutARange) {
  PartialDownload fresh = {};
  EXPECT_EQ(DecideAnswer(fresh, Head(200, 5)), kAnswerWhole);
  for (uint32_t status : {0u, 204u, 206u, 304u, 404u, 416u, 500u}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(DecideAnswer(fresh, Head(status, 5, "bytes 0-4/5")), kAnswerRefused);
  }
}

TEST(ResumePlan, HeadersThatDoNotFitForgetNothingButSayFalse) {
  PartialDownload partial = {};
  StartWholeFile(&partial, Head(200, 4000000000u, nullptr, kEtag));
  partial.bytesWritten = 3999999999u;
  char small[40];
  EXPECT_FALSE(RangeRequestHeaders(partial, small, sizeof small));
  char enough[64];
  ASSERT_TRUE(RangeRequestHeaders(partial, enough, sizeof enough));
  EXPECT_STREQ(enough, "Range: bytes=3999999999-\r\nIf-Range: \"v1\"\r\n");
  // The quotes make this tag two characters longer than kValidatorSize. StartWholeFile then keeps
  // no validator at all instead of a cut one.
  std::string longTag = "\"" + std::string(kValidatorSize, 'a') + "\"";
  StartWholeFile(&partial, Head(200, 1000, nullptr, longTag.c_str()));
  EXPECT_STREQ(partial.validator, "") << "a validator too long to keep means no resume";
}

// Accepted form is "bytes first-last/total" with first <= last < total, each fitting in uint32,
// and extra spaces allowed only after "bytes" and at the end. Rejected are an overflowing total or
// position, reversed or out-of-total ends, "*" in either place, "=", another unit, trailing text,
// a sign, spaces around the dash, and an empty string.
TEST(ResumePlan, ContentRange) {
  struct Case {
    const char *text;
    bool ok;
    uint32_t first, last, total;
  } cases[] = {
      {"bytes 0-0/1", true, 0, 0, 1},
      {"bytes 8388608-41943039/41943040", true, 8388608, 41943039, 41943040},
      {"bytes  5-9/10 ", true, 5, 9, 10},
      {"bytes 0-4294967294/4294967295", true, 0, 4294967294u, 4294967295u},
      {"bytes 0-1/4294967296", false, 0, 0, 0},
      {"bytes 0-99999999999999999999/1", false, 0, 0, 0},
      {"bytes 5-4/10", false, 0, 0, 0},
      {"bytes 0-10/10", false, 0, 0, 0},
      {"bytes */10", false, 0, 0, 0},
      {"bytes 0-9/*", false, 0, 0, 0},
      {"bytes=0-9/10", false, 0, 0, 0},
      {"items 0-9/10", false, 0, 0, 0},
      {"bytes 0-9/10x", false, 0, 0, 0},
      {"bytes -1-9/10", false, 0, 0, 0},
      {"bytes 0 - 9/10", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t first = 0, last = 0, total = 0;
    EXPECT_EQ(ParseContentRange(c.text, &first, &last, &total), c.ok);
    // Outputs are compared only on success, since failures promise nothing about them.
    if (c.ok) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
      EXPECT_EQ(total, c.total);
    }
  }
  uint32_t a, b, t;
  // A null text is rejected like an empty one.
  EXPECT_FALSE(ParseContentRange(nullptr, &a, &b, &t));
}
