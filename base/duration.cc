// The text form and rounding of durations.
#include "base/duration.h"

#include <limits>

namespace gitea {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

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

}  // namespace gitea
