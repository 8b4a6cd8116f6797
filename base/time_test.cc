/*
 * Tests RFC 3339 parsing against a table of expected fields, the zero time and `Sub` with its
 * saturation, `LocalMinute` under several TZ values, and that `RFC3339()` output parses back to an
 * equal `Time`.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include "testing/env_guard.h"

namespace base {
namespace {

TEST(Time, ParseRFC3339) {
  struct Case {
    std::string_view In;
    bool Ok;
    int64_t Unix;
    int32_t Nanos;
    int32_t Offset;
  };
  // Each failing case breaks one rule: an invalid leap day, a separator, a missing or lower-case
  // zone, an hour or second out of range, an offset out of range or without a colon, an empty
  // fraction, a short field, or empty text.
  const Case cases[] = {
      {"2024-03-05T14:07:00Z", true, 1709647620, 0, 0},
      {"2024-03-05T14:07:00.5Z", true, 1709647620, 500000000, 0},
      {"2024-03-05T14:07:00.123456789123Z", true, 1709647620, 123456789, 0},
      {"2024-03-05T15:07:00+01:00", true, 1709647620, 0, 3600},
      {"2024-03-05T09:37:00-04:30", true, 1709647620, 0, -16200},
      {"2024-02-29T00:00:00Z", true, 1709164800, 0, 0},
      {"0001-01-01T00:00:00Z", true, -62135596800, 0, 0},
      {"2023-02-29T00:00:00Z", false, 0, 0, 0},
      {"2024-03-05 14:07:00Z", false, 0, 0, 0},
      {"2024-03-05t14:07:00Z", false, 0, 0, 0},
      {"2024-03-05T14:07:00", false, 0, 0, 0},
      {"2024-03-05T14:07:00z", false, 0, 0, 0},
      {"2024-03-05T24:00:00Z", false, 0, 0, 0},
      {"2024-03-05T14:07:60Z", false, 0, 0, 0},
      {"2024-03-05T14:07:00+24:00", false, 0, 0, 0},
      {"2024-03-05T14:07:00+0100", false, 0, 0, 0},
      {"2024-03-05T14:07:00.Z", false, 0, 0, 0},
      {"2024-3-05T14:07:00Z", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    auto [t, err] = Time::ParseRFC3339(c.In);
    EXPECT_EQ(!err, c.Ok) << err.Message();
    // Fields are compared only for cases that parse.
    if (!c.Ok || err) continue;
    EXPECT_EQ(t.Unix(), c.Unix);
    EXPECT_EQ(t.Nanos(), c.Nanos);
    EXPECT_EQ(t.Offset(), c.Offset);
  }
}

TEST(Time, ZeroAndDifferences) {
  EXPECT_TRUE(Time().IsZero());
  EXPECT_TRUE(Time::ParseRFC3339("0001-01-01T00:00:00Z").Value.IsZero());
  // The same wall clock in another zone is another instant.
  EXPECT_FALSE(Time::ParseRFC3339("0001-01-01T00:00:00+01:00").Value.IsZero());
  const Time a = Time::ParseRFC3339("2024-03-05T14:07:00Z").Value;
  const Time b = Time::ParseRFC3339("2024-03-05T15:08:29.5+01:00").Value;
  // b is 14:08:29.5Z, which is 89.5 seconds after a.
  EXPECT_EQ(b.Sub(a), Millis(89500));
  EXPECT_EQ(a.Sub(b), Millis(-89500));
  // Two thousand years of nanoseconds exceed int64, so the result saturates.
  EXPECT_EQ(a.Sub(Time()).Nanos(), INT64_MAX);  // saturates
}

TEST(Time, LocalMinuteFollowsTZ) {
  const Time t = Time::ParseRFC3339("2024-03-05T14:07:59Z").Value;
  testing::EnvGuard env;
  env.Set("TZ", "UTC");
  EXPECT_EQ(t.LocalMinute(), "2024-03-05 14:07");
  env.Set("TZ", "Asia/Kolkata");
  // Kolkata is at +05:30 and New York at -05:00 on this date.
  EXPECT_EQ(t.LocalMinute(), "2024-03-05 19:37");
  env.Set("TZ", "America/New_York");
  EXPECT_EQ(t.LocalMinute(), "2024-03-05 09:07");
}

TEST(Time, RFC3339RoundTrip) {
  for (std::string_view s :
       {"2024-03-05T14:07:00Z", "1999-12-31T23:59:59.000000001-08:00", "0001-01-01T00:00:00Z"}) {
    SCOPED_TRACE(s);
    auto [t, err] = Time::ParseRFC3339(s);
    ASSERT_FALSE(err);
    // The defaulted == compares the seconds, nanoseconds and offset.
    EXPECT_EQ(Time::ParseRFC3339(t.RFC3339()).Value, t);
  }
  EXPECT_EQ(Time::ParseRFC3339("2024-03-05T14:07:00+05:30").Value.RFC3339(),
            "2024-03-05T14:07:00+05:30");
}

}  // namespace
}  // namespace base
