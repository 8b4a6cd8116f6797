// Fuzzes ParseDuration against a reading written here from the
// rules: an optional sign, then 0 alone, or numbers (digits, an optional
// fraction, at least one digit in all) each followed by ns, us, µs, μs, ms,
// s, m or h. Valid text within range reads as its value, to within a
// nanosecond a part (fractions may be computed in floating point); anything
// else fails with "parse error". Every duration's own text form reads back
// exactly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "fuzz/fuzz_check.h"

namespace {

__extension__ typedef __int128 Wide;
constexpr Wide kCap = Wide{1} << 70;  // anything past the range, kept from growing
constexpr int kFractionDigits = 25;   // later digits add less than a nanosecond

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int64_t unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xc2\xb5s" || u == "\xce\xbcs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return 60000000000;
  if (u == "h") return 3600000000000;
  return 0;
}

struct Reading {
  bool Valid = false;
  bool Negative = false;
  Wide Magnitude = 0;  // exact, each part's fraction truncated; capped at kCap
  int Parts = 0;
};

Reading read(std::string_view s) {
  Reading r;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    r.Negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    r.Valid = true;
    return r;
  }
  if (s.empty()) return r;
  while (!s.empty()) {
    Wide whole = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); i++) {
      whole = whole * 10 + (s[i] - '0');
      if (whole > kCap) whole = kCap;
    }
    bool digits = i > 0;
    Wide frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      int kept = 0;
      for (i++; i < s.size() && isDigit(s[i]); i++, digits = true) {
        if (kept == kFractionDigits) continue;
        frac = frac * 10 + (s[i] - '0');
        scale *= 10;
        kept++;
      }
    }
    if (!digits) return r;
    size_t j = i;
    while (j < s.size() && s[j] != '.' && !isDigit(s[j])) j++;
    const int64_t unit = unitNanos(s.substr(i, j - i));
    if (unit == 0) return r;
    s.remove_prefix(j);
    r.Magnitude += whole * unit + frac * unit / scale;
    if (r.Magnitude > kCap) r.Magnitude = kCap;
    r.Parts++;
  }
  r.Valid = true;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [d, err] = base::ParseDuration(text);
  const Reading want = read(text);
  if (!want.Valid) {
    fuzz::check(err && err.Message() == "parse error", "text outside the grammar does not read");
  } else {
    const Wide limit = (Wide{1} << 63) - (want.Negative ? 0 : 1);
    const Wide signedWant = want.Negative ? -want.Magnitude : want.Magnitude;
    if (want.Magnitude > limit + want.Parts) {
      fuzz::check(err && err.Message() == "parse error", "a duration beyond the range fails");
    } else if (want.Magnitude + want.Parts <= limit) {
      fuzz::check(!err, "valid text within range reads");
      const Wide diff = Wide{d.Nanos()} - signedWant;
      fuzz::check(diff <= want.Parts && -diff <= want.Parts,
                  "valid text reads as its value, within a nanosecond a part");
    } else if (!err) {  // at the edge of the range, either outcome will do
      const Wide diff = Wide{d.Nanos()} - signedWant;
      fuzz::check(diff <= want.Parts && -diff <= want.Parts, "edge values read closely");
    }
  }

  // The first eight bytes as a duration: its text form reads back exactly.
  int64_t x = 0;
  std::memcpy(&x, data, size < sizeof x ? size : sizeof x);
  const std::string form = base::Duration(x).String();
  auto [back, e] = base::ParseDuration(form);
  fuzz::check(!e && back.Nanos() == x, "every duration's text form reads back exactly");
  return 0;
}
