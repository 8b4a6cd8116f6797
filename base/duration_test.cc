/*
 * Exercises Duration's text form, its rounding and its saturating sums, and ParseDuration, each as
 * a table of cases run in a loop. SCOPED_TRACE names the case in any failure report. The last test
 * feeds String's output back through ParseDuration, so the two must agree on every unit and sign,
 * the micro sign included.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace base {
namespace {

// The cases reach each branch of String. Below a microsecond the unit is ns. Below a millisecond
// it is µs, written as the bytes C2 B5. Below a second it is ms, with up to six fraction digits.
// From a second on, String writes h/m/s and still prints inner zero fields, as in 30m0s and
// 1h0m0s.
TEST(Duration, Text) {
  struct Case {
    Duration In;
    std::string_view Want;
  };
  const Case cases[] = {
      {Duration(0), "0s"},
      {Duration(1), "1ns"},
      {Duration(1100), "1.1\xc2\xb5s"},
      {Duration(2200000), "2.2ms"},
      {Millis(1500), "1.5s"},
      {Seconds(15), "15s"},
      {Seconds(90), "1m30s"},
      {Minutes(30), "30m0s"},
      {Seconds(3605), "1h0m5s"},
      {Seconds(3600), "1h0m0s"},
      {Duration(-1500000), "-1.5ms"},
      {Seconds(-90), "-1m30s"},
      {Duration(999999999), "999.999999ms"},
      {Duration(1000000001), "1.000000001s"},
      {Duration(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    EXPECT_EQ(c.In.String(), c.Want);
  }
}

// Millis(89500) is exactly half a second past 89 s and goes up to 90 s. -500 ms goes to -1 s,
// because halves go away from zero. For the maximum, the remainder 854775807 is past half, so the
// step up overflows and saturates back to the maximum.
TEST(Duration, RoundToSecondsHalvesAwayFromZero) {
  struct Case {
    Duration In;
    Duration Want;
  };
  const Case cases[] = {
      {Millis(89500), Seconds(90)},
      {Millis(89499), Seconds(89)},
      {Millis(400), Seconds(0)},
      {Millis(500), Seconds(1)},
      {Millis(-500), Seconds(-1)},
      {Millis(-1499), Seconds(-1)},
      {Duration(std::numeric_limits<int64_t>::max()),
       Duration(std::numeric_limits<int64_t>::max())},
      {Duration(std::numeric_limits<int64_t>::min()),
       Duration(std::numeric_limits<int64_t>::min())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In.String());
    EXPECT_EQ(c.In.Round(kSecond), c.Want);
  }
}

TEST(Duration, RoundSaturatesNearTheEnds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t In;
    int64_t M;
    int64_t Want;
  };
  // For {kMin, kMax}, kMin % kMax is -1, so r is 1, which is below half of kMax, and the result is
  // kMin + 1. kMin is an exact multiple of 2^62, and kMax - 9 is even, so both have a remainder of
  // 0 and come back unchanged.
  const Case cases[] = {
      {kMax - 9, 7 * kSecond.Nanos(), kMax},  // the next multiple is beyond the range
      {kMin + 9, 7 * kSecond.Nanos(), kMin},
      {kMax - 9, kSecond.Nanos(), kMax},
      {kMax, kMax, kMax},
      {kMin, kMax, kMin + 1},
      {kMin, int64_t{1} << 62, kMin},
      {kMax - 9, 2, kMax - 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.In << " to " << c.M);
    EXPECT_EQ(Duration(c.In).Round(Duration(c.M)), Duration(c.Want));
  }
}

TEST(Duration, SumsSaturate) {
  const Duration max(std::numeric_limits<int64_t>::max());
  const Duration min(std::numeric_limits<int64_t>::min());
  // max + kSecond overflows with a positive b, so operator+ saturates to max. min - kSecond
  // overflows with a b that is not negative, so operator- gives min.
  EXPECT_EQ(max + kSecond, max);
  EXPECT_EQ(min - kSecond, min);
  EXPECT_EQ(min + kSecond, Duration(min.Nanos() + kSecond.Nanos()));
  EXPECT_EQ(Seconds(2) - Seconds(3), Seconds(-1));
}

TEST(ParseDuration, Texts) {
  struct Case {
    std::string_view In;
    int64_t Want;  // nanoseconds
    bool OK;
  };
  const int64_t s = kSecond.Nanos();
  // Only a bare "0" may omit the unit, so "00", "0.0" and "-1" fail. "0.0000000001s" is 1 × (1e9 /
  // 1e10) ns, which truncates to 0. "9223372036s1s" sums to 9223372037e9 ns, which is past 2^63.
  // The 2^63 magnitude is accepted only with a minus sign.
  const Case cases[] = {
      {"0", 0, true},
      {"+0", 0, true},
      {"-0", 0, true},
      {"0s", 0, true},
      {"1s", s, true},
      {"+5m", 5 * kMinute.Nanos(), true},
      {"-2s", -2 * s, true},
      {"300ms", 300 * kMillisecond.Nanos(), true},
      {"1.5h", 90 * kMinute.Nanos(), true},
      {"2h45m", 165 * kMinute.Nanos(), true},
      {"1h0m5s", kHour.Nanos() + 5 * s, true},
      {".5s", s / 2, true},
      {"1.s", s, true},
      {"-1.5s", -3 * s / 2, true},
      {"5m0.5s", 300 * s + s / 2, true},
      {"1ns", 1, true},
      {"1us", kMicrosecond.Nanos(), true},
      {"1\u00b5s", kMicrosecond.Nanos(), true},
      {"1\u03bcs", kMicrosecond.Nanos(), true},
      {"1.5ms", 1500 * kMicrosecond.Nanos(), true},
      {"1h1m1s1ms1us1ns", kHour.Nanos() + kMinute.Nanos() + s + 1001001, true},
      {"1s1s", 2 * s, true},
      {"0.000000001s", 1, true},
      {"0.0000000001s", 0, true},
      {"1.00000000000000000000000000001s", s, true},
      {"0.5h", 1800 * s, true},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max(), true},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min(), true},
      {"2562047h", 2562047 * kHour.Nanos(), true},
      {"9223372036854775808ns", 0, false},
      {"2562048h", 0, false},
      {"9223372036s1s", 0, false},
      {"99999999999999999999ns", 0, false},
      {"", 0, false},
      {".", 0, false},
      {"+", 0, false},
      {"-", 0, false},
      {"1", 0, false},
      {"00", 0, false},
      {"0.0", 0, false},
      {"-1", 0, false},
      {"1x", 0, false},
      {"1S", 0, false},
      {"1sec", 0, false},
      {"s", 0, false},
      {".s", 0, false},
      {"-.s", 0, false},
      {"1 s", 0, false},
      {" 1s", 0, false},
      {"1s ", 0, false},
      {"1h-1m", 0, false},
      {"1..5s", 0, false},
      {"1.5.5s", 0, false},
      {"+-1s", 0, false},
      {"1m30", 0, false},
  };
  // Every rejected text carries the message "parse error". Value is checked only for the accepted
  // ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    const Result<Duration> r = ParseDuration(c.In);
    EXPECT_EQ(static_cast<bool>(r.Err), !c.OK);
    if (c.OK) {
      EXPECT_EQ(r.Value.Nanos(), c.Want);
    } else {
      EXPECT_EQ(r.Err.Message(), "parse error");
    }
  }
}

TEST(ParseDuration, ReadsWhatStringWrites) {
  // Duration(1100) is written as 1.1µs, so this also checks that ParseDuration reads the two-byte
  // micro sign that String writes.
  const Duration cases[] = {Duration(0),
                            Duration(1),
                            Duration(1100),
                            Millis(1500),
                            Seconds(-90),
                            Minutes(61) + Millis(5),
                            Duration(std::numeric_limits<int64_t>::max()),
                            Duration(std::numeric_limits<int64_t>::min())};
  for (const Duration d : cases) {
    SCOPED_TRACE(d.String());
    const Result<Duration> r = ParseDuration(d.String());
    EXPECT_FALSE(r.Err) << r.Err.Message();
    EXPECT_EQ(r.Value, d);
  }
}

}  // namespace
}  // namespace base
