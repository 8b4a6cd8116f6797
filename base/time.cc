// RFC 3339 reading, differences and local-time text.
#include "base/time.h"

#include <ctime>

#include "base/format.h"

namespace base {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day is
  // the last day of that year. For 2024-03-05: era 5, yoe 24, doy 4, doe 8770, giving 19787 days.
  y -= m <= 2;
  // Rounds toward negative infinity for negative years, so yoe stays in [0, 399].
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: March is month index 0 and February is 11. The (153 * index + 2)
  // / 5 term gives the month lengths 31, 30, 31, 30, 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 Gregorian years. Subtracting 719468 makes 1970-01-01 day
  // 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned daysIn(unsigned month, int64_t year) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  // Month must be in [1, 12] or the table is read out of bounds.
  return kDays[month - 1];
}

// Reads s as an unsigned decimal within [lo, hi]; every byte must be a digit.
bool number(std::string_view s, int64_t lo, int64_t hi, int64_t* out) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // An empty view reads as 0 and passes whenever lo is 0. Here every caller passes a fixed-width
  // substring.
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Time Time::FromUnix(int64_t unix, int32_t nanos, int32_t offset) {
  Time t;
  t.unix_ = unix;
  t.nanos_ = nanos;
  t.offset_ = offset;
  return t;
}

Result<Time> Time::ParseRFC3339(std::string_view text) {
  const auto bad = [&] {
    return Result<Time>{{}, Failf("cannot parse %q as an RFC 3339 time", text)};
  };
  std::string_view s = text;
  // Nineteen bytes make every fixed-position substr and index below stay inside the text.
  if (s.size() < 19) return bad();
  int64_t year, month, day, hour, min, sec;
  if (!number(s.substr(0, 4), 0, 9999, &year) || !number(s.substr(5, 2), 1, 12, &month) ||
      !number(s.substr(11, 2), 0, 23, &hour) || !number(s.substr(14, 2), 0, 59, &min) ||
      !number(s.substr(17, 2), 0, 59, &sec))
    return bad();
  // Comes after the month and year checks: `||` stops at a bad month, so `daysIn` never sees one.
  // Feb 29 is accepted only in leap years.
  if (!number(s.substr(8, 2), 1, daysIn(static_cast<unsigned>(month), year), &day)) return bad();
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return bad();
  s.remove_prefix(19);

  int64_t nanos = 0;
  // A dot must be followed by at least one digit. ".Z" is left unconsumed here and is then
  // rejected by the offset check.
  if (s.size() >= 2 && s[0] == '.' && isDigit(s[1])) {
    size_t n = 1;
    // The first fraction digit counts 100000000 ns, so ".5" gives 500000000. After nine digits
    // scale reaches 0.
    int64_t scale = 100000000;
    for (; n < s.size() && isDigit(s[n]); n++) {
      nanos += (s[n] - '0') * scale;  // digits past nanoseconds are dropped
      scale /= 10;
    }
    s.remove_prefix(n);
  }

  int64_t offset = 0;
  // Only an upper-case "Z" is accepted, and nothing may follow the zone.
  if (s != "Z") {
    int64_t oh, om;
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':' ||
        !number(s.substr(1, 2), 0, 23, &oh) || !number(s.substr(4, 2), 0, 59, &om))
      return bad();
    offset = (oh * 60 + om) * 60;
    // "-04:30" gives 16200 seconds, negated to -16200.
    if (s[0] == '-') offset = -offset;
  }
  const int64_t days =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Subtracting the offset turns wall-clock time into UTC: 15:07+01:00 becomes 14:07Z.
  const int64_t unix = days * 86400 + hour * 3600 + min * 60 + sec - offset;
  return {FromUnix(unix, static_cast<int32_t>(nanos), static_cast<int32_t>(offset)), {}};
}

Duration Time::Sub(const Time& u) const {
  // Times centuries apart overflow a nanosecond count: saturate.
  int64_t secs;
  int64_t nanos;
  if (__builtin_sub_overflow(unix_, u.unix_, &secs) ||
      __builtin_mul_overflow(secs, int64_t{1000000000}, &nanos))
    return Duration(unix_ > u.unix_ ? INT64_MAX : INT64_MIN);
  return Duration(nanos) + Duration(nanos_ - u.nanos_);
}

std::string Time::LocalMinute() const {
  // Re-reads TZ so a change to the environment between calls takes effect.
  tzset();
  const time_t t = static_cast<time_t>(unix_);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return "0000-00-00 00:00";
  // tm_year counts from 1900 and tm_mon from 0.
  return Format("%04d-%02d-%02d %02d:%02d", static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::string Time::RFC3339() const {
  int64_t local = unix_ + offset_;
  // Floor division keeps secs in [0, 86399]. For example, local -1 gives day -1 and secs 86399.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secs = local - days * 86400;
  // Civil date from days since 1970-01-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 belong to the next calendar year in the March-based count.
  const int64_t y = yoe + era * 400 + (m <= 2);
  std::string out =
      Format("%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
  // The fraction appears only when non-zero, always with nine digits.
  if (nanos_ != 0) out += Format(".%09d", nanos_);
  // A zero offset is written as Z, so "+00:00" text comes back as "Z".
  if (offset_ == 0) return out + "Z";
  const int32_t off = offset_ < 0 ? -offset_ : offset_;
  return out + Format("%s%02d:%02d", offset_ < 0 ? "-" : "+", off / 3600, off / 60 % 60);
}

}  // namespace base
