// Duration: a signed 64-bit count of nanoseconds, with its text form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace base {

class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t nanos) : nanos_(nanos) {}
  constexpr int64_t Nanos() const { return nanos_; }

  // The text form: 0s, 1.5ms, 15s, 1m30s, 1h0m5s, -2s. Fractions carry no
  // trailing zeros; under a second the unit is ns, µs (U+00B5) or ms.
  std::string String() const;
  // Rounded to the nearest multiple of `m`, halves away from zero; the
  // result saturates at the range's ends. m <= 0 returns the value unchanged.
  Duration Round(Duration m) const;

  friend constexpr auto operator<=>(Duration, Duration) = default;
  // Sums and differences saturate at the ends of the range.
  friend Duration operator+(Duration a, Duration b);
  friend Duration operator-(Duration a, Duration b);

 private:
  int64_t nanos_ = 0;
};

constexpr Duration kNanosecond{1};
constexpr Duration kMicrosecond{1000};
constexpr Duration kMillisecond{1000 * 1000};
constexpr Duration kSecond{1000 * 1000 * 1000};
constexpr Duration kMinute{60 * kSecond.Nanos()};
constexpr Duration kHour{60 * kMinute.Nanos()};

// Reads a duration text as String writes it, and as Go's time.ParseDuration
// reads one: a sign, then numbers with units (ns, us, µs, μs, ms, s, m, h),
// such as 300ms, -1.5h or 2h45m; "0" needs no unit. Fails with "parse
// error", also for values beyond the range.
Result<Duration> ParseDuration(std::string_view text);

constexpr Duration Millis(int64_t n) { return Duration(n * kMillisecond.Nanos()); }
constexpr Duration Seconds(int64_t n) { return Duration(n * kSecond.Nanos()); }
constexpr Duration Minutes(int64_t n) { return Duration(n * kMinute.Nanos()); }

}  // namespace base
