/*
 * Parses access-log lines into where a report query lies and when it was logged, and converts
 * dates between day counts and ISO text. ParseLogLine checks a line's shape first (bracketed time,
 * quoted request, three-digit status). It then reads the time with ParseLogTime and looks for an
 * "m" parameter in a GET target with FindReportQuery. Day counts come from DaysFromCivil and go
 * back through CivilFromDays, which the ISO functions share.
 */
#include "reports/access_log.h"

#include <string.h>

#include <initializer_list>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// n decimal digits at p; false when one is not a digit.
bool Digits(const char *p, int n, int32_t *out) {
  int32_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (!IsDigit(p[i])) return false;
    v = v * 10 + (p[i] - '0');
  }
  *out = v;
  return true;
}

// The low n decimal digits of a value of 0 or more, with leading zeros.
void PutDigits(char *p, int32_t value, int n) {
  // Digits above n are dropped: 12345 with n = 4 writes "2345".
  for (int i = n - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
}

int32_t DaysInMonth(int32_t year, int32_t month) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ValidDate(int32_t year, int32_t month, int32_t day) {
  return year >= 1970 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// "10/Oct/2000:13:55:36 -0700", exactly 26 characters.
bool ParseLogTime(const char *p, size_t n, LogTime *t) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // In "10/Oct/2000:13:55:36 -0700" the day is at 0, month 3, year 7, hour 12, minute 15, second
  // 18, sign 21 and zone 22.
  if (n != 26 || p[2] != '/' || p[6] != '/' || p[11] != ':' || p[14] != ':' || p[17] != ':' || p[20] != ' ')
    return false;
  int32_t day, year, hour, minute, second, zone;
  int32_t month = 0;
  for (int i = 0; i < 12; ++i)
    if (memcmp(p + 3, kMonths + 3 * i, 3) == 0) month = i + 1;
  if (!month || !Digits(p, 2, &day) || !Digits(p + 7, 4, &year) || !Digits(p + 12, 2, &hour) ||
      !Digits(p + 15, 2, &minute) || !Digits(p + 18, 2, &second) || !Digits(p + 22, 4, &zone))
    return false;
  // A second of 60 is accepted and counted as 59 below; the zone's last two digits are minutes.
  if ((p[21] != '+' && p[21] != '-') || !ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 60 ||
      zone % 100 > 59 || zone > 1400)
    return false;
  t->known = true;
  t->day = DaysFromCivil(year, month, day);
  t->secondOfDay = hour * 3600 + minute * 60 + (second > 59 ? 59 : second);
  // Example: "-0700" gives zone 700, so (7 × 60 + 0) × -1 = -420 minutes.
  t->offsetMinutes = (zone / 100 * 60 + zone % 100) * (p[21] == '-' ? -1 : 1);
  return true;
}

// The value of the first "m" parameter of a request target, if the target
// is the root path with a query ("/?m=..." or an absolute address of it).
bool FindReportQuery(const char *target, size_t n, const char **value, size_t *length) {
  const char *end = target + n;
  const char *p = target;
  for (const char *scheme : {"http://", "https://"}) {
    size_t s = strlen(scheme);
    if (n > s && memcmp(target, scheme, s) == 0) {
      p = target + s;
      while (p < end && *p != '/') ++p;
    }
  }
  if (end - p < 2 || p[0] != '/' || p[1] != '?') return false;
  p += 2;
  while (p < end) {
    const char *amp = static_cast<const char *>(memchr(p, '&', end - p));
    const char *stop = amp ? amp : end;
    // The first parameter starting "m=" wins, even with an empty value: "/?a=1&m=xyz" gives "xyz",
    // length 3.
    if (stop - p >= 2 && p[0] == 'm' && p[1] == '=') {
      *value = p + 2;
      *length = stop - p - 2;
      return true;
    }
    p = amp ? amp + 1 : end;
  }
  return false;
}

}  // namespace

int32_t DaysFromCivil(int32_t y, int32_t m, int32_t d) {
  // Example for 1970-01-01: March-based year 1969, era 4, year of era 369, day of year 306, day of
  // era 135080; 4 × 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  int32_t era = (y >= 0 ? y : y - 399) / 400;
  int32_t yoe = y - era * 400;
  int32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int32_t z, int32_t *year, int32_t *month, int32_t *day) {
  // Day 0 gives day of era 135080, year of era 369 and mp 10, so month 1, day 1, year 369 + 1600 +
  // 1 = 1970.
  z += 719468;
  int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  int32_t doe = z - era * 146097;
  int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int32_t mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (*month <= 2);
}

bool ParseIsoDate(const char *text, int32_t *day) {
  int32_t y, m, d;
  if (strlen(text) != 10 || text[4] != '-' || text[7] != '-' || !Digits(text, 4, &y) || !Digits(text + 5, 2, &m) ||
      !Digits(text + 8, 2, &d) || !ValidDate(y, m, d))
    return false;
  *day = DaysFromCivil(y, m, d);
  return true;
}

void FormatIsoDate(int32_t day, char out[11]) {
  int32_t y, m, d;
  CivilFromDays(day, &y, &m, &d);
  PutDigits(out, y, 4);
  out[4] = '-';
  PutDigits(out + 5, m, 2);
  out[7] = '-';
  PutDigits(out + 8, d, 2);
  out[10] = '\0';
}

void FormatIsoTime(const LogTime &t, char out[26]) {
  FormatIsoDate(t.day, out);
  // The sign is written once at out[19], so hours and minutes use the magnitude: -420 prints
  // "-07:00".
  int32_t offset = t.offsetMinutes < 0 ? -t.offsetMinutes : t.offsetMinutes;
  out[10] = 'T';
  PutDigits(out + 11, t.secondOfDay / 3600, 2);
  out[13] = ':';
  PutDigits(out + 14, t.secondOfDay / 60 % 60, 2);
  out[16] = ':';
  PutDigits(out + 17, t.secondOfDay % 60, 2);
  out[19] = t.offsetMinutes < 0 ? '-' : '+';
  PutDigits(out + 20, offset / 60, 2);
  out[22] = ':';
  PutDigits(out + 23, offset % 60, 2);
  out[25] = '\0';
}

LogLine ParseLogLine(const char *line, size_t n) {
  LogLine out = {kLogNotAccessLog, nullptr, 0, {false, 0, 0, 0}};
  while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
  const char *end = line + n;
  if (n >= 2 && line[0] == 'm' && line[1] == '=') {
    out.kind = kLogReport;
    out.query = line + 2;
    out.queryLength = n - 2;
    return out;
  }
  // host ident user [time] "request" status bytes ...
  const char *open = static_cast<const char *>(memchr(line, '[', n));
  // The time must be a bracketed field after a space, and its ']' must be followed by ' "', where
  // the request starts.
  if (!open || open == line || open[-1] != ' ') return out;
  const char *close = static_cast<const char *>(memchr(open, ']', end - open));
  if (!close || end - close < 3 || close[1] != ' ' || close[2] != '"') return out;
  const char *request = close + 3;
  // The request ends at the next quote that the server did not escape.
  const char *q = request;
  while (q < end && *q != '"') q += (*q == '\\' && q + 1 < end) ? 2 : 1;
  if (q >= end || end - q < 5 || q[1] != ' ' || !IsDigit(q[2]) || !IsDigit(q[3]) || !IsDigit(q[4])) return out;
  // The time is read only after the shape is confirmed, so a bad time yields kLogBadTime rather
  // than kLogNotAccessLog.
  if (!ParseLogTime(open + 1, close - open - 1, &out.time)) {
    out.kind = kLogBadTime;
    return out;
  }
  out.kind = kLogOtherRequest;
  const char *target = request + 4;
  if (q - request < 4 || memcmp(request, "GET ", 4) != 0) return out;
  // The target ends at the next space (before the protocol) or at the closing quote.
  const char *space = static_cast<const char *>(memchr(target, ' ', q - target));
  size_t targetLength = (space ? space : q) - target;
  if (FindReportQuery(target, targetLength, &out.query, &out.queryLength)) out.kind = kLogReport;
  return out;
}
