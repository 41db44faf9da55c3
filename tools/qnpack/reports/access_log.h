// One line of a web server's access log (the common and combined formats of
// nginx and Apache), or a line holding a bare "m=" query value: where the
// result report's encoded text is and when the request was logged.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum LogLineKind {
  kLogReport,        // a GET of "/?m=..." (or a bare "m=..." line): query points at the value
  kLogOtherRequest,  // a well-formed log line of another request
  kLogNotAccessLog,  // neither an access-log line nor a bare value
  kLogBadTime,       // an access-log line whose time cannot be read
};

// The time of a request as the log writes it: the server's local date and
// time, with its offset from UTC kept for output but not applied.
struct LogTime {
  bool known;            // false for bare values, which carry no time
  int32_t day;           // days since 1970-01-01 of the written date
  int32_t secondOfDay;   // 0 to 86399
  int32_t offsetMinutes; // e.g. +0200 gives 120
};

struct LogLine {
  LogLineKind kind;
  const char *query;  // the encoded report (the value of m), not zero-terminated
  size_t queryLength;
  LogTime time;
};

LogLine ParseLogLine(const char *line, size_t length);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int32_t DaysFromCivil(int32_t year, int32_t month, int32_t day);
void CivilFromDays(int32_t days, int32_t *year, int32_t *month, int32_t *day);

// Reads "YYYY-MM-DD" into days since 1970-01-01; false when it is not a date.
bool ParseIsoDate(const char *text, int32_t *day);

// Writes the date as "YYYY-MM-DD" into out[11].
void FormatIsoDate(int32_t day, char out[11]);

// Writes the time as "YYYY-MM-DDTHH:MM:SS+HH:MM" into out[26].
void FormatIsoTime(const LogTime &t, char out[26]);
