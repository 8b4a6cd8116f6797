#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace gitea {
namespace {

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
  EXPECT_EQ(max + kSecond, max);
  EXPECT_EQ(min - kSecond, min);
  EXPECT_EQ(min + kSecond, Duration(min.Nanos() + kSecond.Nanos()));
  EXPECT_EQ(Seconds(2) - Seconds(3), Seconds(-1));
}

}  // namespace
}  // namespace gitea
