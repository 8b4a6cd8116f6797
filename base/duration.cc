// The text form of durations, written and read, and their rounding.
#include "base/duration.h"

#include <limits>

namespace base {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// 2^63: the magnitude of the most negative 64-bit value, one past the
// largest positive one. Magnitudes are read unsigned and checked against it.
constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Writes `v` / 10^prec with the fraction's trailing zeros dropped, and the
// dot too when nothing is left of it, into the end of buf; returns the new
// start. v is consumed to its integer part.
char* writeFrac(char* w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; i++) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) *--w = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--w = '.';
  return w;
}

char* writeInt(char* w, uint64_t v) {
  if (v == 0) {
    *--w = '0';
    return w;
  }
  while (v > 0) {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// r < m/2, computed without overflow.
bool lessThanHalf(int64_t r, int64_t m) {
  return static_cast<uint64_t>(r) + static_cast<uint64_t>(r) < static_cast<uint64_t>(m);
}

// The leading decimal digits of s as an integer, consumed from s; false when
// the value passes 2^63.
bool leadingInt(std::string_view& s, uint64_t* out) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); i++) {
    if (x > kMagnitudeLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kMagnitudeLimit) return false;
  }
  s.remove_prefix(i);
  *out = x;
  return true;
}

// The leading decimal digits of a fraction, consumed from s. Digits beyond
// what 63 bits hold only lose precision.
void leadingFraction(std::string_view& s, uint64_t* x, double* scale) {
  *x = 0;
  *scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); i++) {
    if (overflow) continue;
    if (*x > (kMagnitudeLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = *x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kMagnitudeLimit) {
      overflow = true;
      continue;
    }
    *x = y;
    *scale *= 10;
  }
  s.remove_prefix(i);
}

// Nanoseconds per unit; 0 for an unknown unit.
uint64_t unitNanos(std::string_view u) {
  struct Unit {
    std::string_view Name;
    int64_t Nanos;
  };
  static constexpr Unit kUnits[] = {
      {"ns", 1},
      {"us", kMicrosecond.Nanos()},
      {"\u00b5s", kMicrosecond.Nanos()},  // micro sign
      {"\u03bcs", kMicrosecond.Nanos()},  // Greek mu
      {"ms", kMillisecond.Nanos()},
      {"s", kSecond.Nanos()},
      {"m", kMinute.Nanos()},
      {"h", kHour.Nanos()},
  };
  for (const Unit& unit : kUnits)
    if (unit.Name == u) return static_cast<uint64_t>(unit.Nanos);
  return 0;
}

// The magnitude of a duration text without its sign, at most 2^63; false
// when the text is not a duration.
bool durationMagnitude(std::string_view s, uint64_t* out) {
  uint64_t d = 0;
  if (s.empty()) return false;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return false;
    const size_t before = s.size();
    uint64_t v = 0;
    if (!leadingInt(s, &v)) return false;
    const bool pre = s.size() != before;
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      leadingFraction(s, &f, &scale);
      post = s.size() != at;
    }
    if (!pre && !post) return false;  // ".s" has no digits at all
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) i++;
    const uint64_t unit = unitNanos(s.substr(0, i));
    if (unit == 0) return false;  // missing or unknown unit
    s.remove_prefix(i);
    if (v > kMagnitudeLimit / unit) return false;
    v *= unit;
    if (f > 0) {
      // A double is exact enough here: the fraction's share is below one
      // hour in nanoseconds.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMagnitudeLimit) return false;
    }
    d += v;
    if (d > kMagnitudeLimit) return false;
  }
  *out = d;
  return true;
}

}  // namespace

std::string Duration::String() const {
  char buf[32];
  char* end = buf + sizeof buf;
  char* w = end;
  // The magnitude as unsigned, so that the most negative value works too.
  uint64_t u = nanos_ < 0 ? 0 - static_cast<uint64_t>(nanos_) : static_cast<uint64_t>(nanos_);
  const bool neg = nanos_ < 0;
  if (u < static_cast<uint64_t>(kSecond.Nanos())) {
    if (u == 0) return "0s";
    int prec = 0;
    *--w = 's';
    if (u < static_cast<uint64_t>(kMicrosecond.Nanos())) {
      *--w = 'n';
    } else if (u < static_cast<uint64_t>(kMillisecond.Nanos())) {
      prec = 3;
      w -= 2;  // µ is two bytes in UTF-8
      w[0] = '\xc2';
      w[1] = '\xb5';
    } else {
      prec = 6;
      *--w = 'm';
    }
    w = writeFrac(w, u, prec);
    w = writeInt(w, u);
  } else {
    *--w = 's';
    w = writeFrac(w, u, 9);
    w = writeInt(w, u % 60);
    u /= 60;
    if (u > 0) {
      *--w = 'm';
      w = writeInt(w, u % 60);
      u /= 60;
      if (u > 0) {
        *--w = 'h';
        w = writeInt(w, u);
      }
    }
  }
  if (neg) *--w = '-';
  return std::string(w, end);
}

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return {Duration(0), {}};
  uint64_t mag = 0;
  if (!durationMagnitude(s, &mag)) return {Duration(0), Failure::New("parse error")};
  if (neg) return {Duration(static_cast<int64_t>(0 - mag)), {}};
  if (mag > static_cast<uint64_t>(kMax)) return {Duration(0), Failure::New("parse error")};
  return {Duration(static_cast<int64_t>(mag)), {}};
}

Duration Duration::Round(Duration m) const {
  const int64_t d = nanos_;
  const int64_t mm = m.nanos_;
  if (mm <= 0) return *this;
  int64_t r = d % mm;
  if (d < 0) {
    r = -r;
    if (lessThanHalf(r, mm)) return Duration(d + r);
    int64_t d1;
    if (!__builtin_sub_overflow(d, mm - r, &d1)) return Duration(d1);
    return Duration(kMin);
  }
  if (lessThanHalf(r, mm)) return Duration(d - r);
  int64_t d1;
  if (!__builtin_add_overflow(d, mm - r, &d1)) return Duration(d1);
  return Duration(kMax);
}

Duration operator+(Duration a, Duration b) {
  int64_t r;
  if (__builtin_add_overflow(a.nanos_, b.nanos_, &r)) return Duration(b.nanos_ > 0 ? kMax : kMin);
  return Duration(r);
}

Duration operator-(Duration a, Duration b) {
  int64_t r;
  if (__builtin_sub_overflow(a.nanos_, b.nanos_, &r)) return Duration(b.nanos_ < 0 ? kMax : kMin);
  return Duration(r);
}

}  // namespace base
