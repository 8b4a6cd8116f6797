// The release command's text: heading, time zone and asset lines.
#include "cmd_release.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/env_guard.h"

namespace {

using gitea::Release;
using gitea::ReleaseAsset;
using base::Time;

// Sets TZ for one test and puts the old value back afterwards.
struct ScopedTZ {
  // The guard is a member, so TZ goes back to its old value when the ScopedTZ leaves scope;
  // releaseText prints the time in the local zone, so each test pins one.
  explicit ScopedTZ(const char* zone) { env.Set("TZ", zone); }
  testing::EnvGuard env;
};

constexpr int64_t k20240305_140759 = 1709647679;  // 2024-03-05 14:07:59 UTC

// Tag, name and time are fixed and only the assets vary, so every case shares one heading.
Release releaseWith(std::vector<ReleaseAsset> assets) {
  return Release{"v1.2.0", "Spring", Time::FromUnix(k20240305_140759), std::move(assets)};
}

TEST(ReleaseText, AssetLines) {
  const ScopedTZ utc("UTC");
  const std::string url = "https://git.example/d/x";
  struct Case {
    std::string Name;
    ReleaseAsset In;
    std::string Want;
  };
  // An asset line is two spaces, the name padded to 28 columns, the size in KiB right-aligned in 8
  // columns with one decimal, then " KiB  " and the address. For example, 123456789 / 1024 =
  // 120563.28, printed as 120563.3; 1 << 40 bytes gives 1073741824.0, which overruns the 8 columns
  // and pushes the rest right.
  const Case cases[] = {
      {"one and a half KiB",
       {"app.tar.gz", 1536, url},
       "  app.tar.gz                        1.5 KiB  " + url + "\n"},
      {"empty file",
       {"empty.txt", 0, url},
       "  empty.txt                         0.0 KiB  " + url + "\n"},
      {"rounds to one decimal",
       {"a", 1000, url},
       "  a                                 1.0 KiB  " + url + "\n"},
      {"large size widens only the size field",
       {"big.img", 123456789, url},
       "  big.img                      120563.3 KiB  " + url + "\n"},
      {"size wider than eight",
       {"huge.img", int64_t{1} << 40, url},
       "  huge.img                     1073741824.0 KiB  " + url + "\n"},
      {"exactly 28 characters",
       {std::string(28, 'n'), 2048, url},
       "  " + std::string(28, 'n') + "      2.0 KiB  " + url + "\n"},
      {"long name pushes the size right",
       {"runhound_0.1.0_amd64-debug-symbols.deb", 5120, url},
       "  runhound_0.1.0_amd64-debug-symbols.deb      5.0 KiB  " + url + "\n"},
      // 19 code points in 22 bytes: filled with 9 spaces, not 6.
      {"multi-byte name filled in code points",
       {"grüße-übersicht.txt", 512, url},
       "  grüße-übersicht.txt" + std::string(9, ' ') + "      0.5 KiB  " + url + "\n"},
      {"cut-off UTF-8 counts each stray byte",
       {"ab\xC3", 512, url},
       "  ab\xC3" + std::string(25, ' ') + "      0.5 KiB  " + url + "\n"},
      {"empty name and address", {"", 1024, ""}, "                                    1.0 KiB  \n"},
  };
  // The heading comes before every asset line. With TZ set to UTC, the time is the given instant
  // cut to the minute.
  const std::string heading = "v1.2.0 (Spring, published 2024-03-05 14:07)\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case is a one-asset release, so the whole text is the heading plus exactly that asset's
    // line.
    EXPECT_EQ(runhound::releaseText(releaseWith({c.In})), heading + c.Want);
  }
}

TEST(ReleaseText, AssetsInListOrderAfterTheHeading) {
  const ScopedTZ utc("UTC");
  // b.bin comes before a.bin, so a matching output shows the assets are printed in list order and
  // not sorted.
  const Release r = releaseWith({{"b.bin", 1024, "u1"}, {"a.bin", 2048, "u2"}});
  EXPECT_EQ(runhound::releaseText(r),
            "v1.2.0 (Spring, published 2024-03-05 14:07)\n"
            "  b.bin                             1.0 KiB  u1\n"
            "  a.bin                             2.0 KiB  u2\n");
}

TEST(ReleaseText, NoAssetsGivesOnlyTheHeading) {
  const ScopedTZ utc("UTC");
  EXPECT_EQ(runhound::releaseText(releaseWith({})),
            "v1.2.0 (Spring, published 2024-03-05 14:07)\n");
  // An empty name still keeps its slot, leaving "(, published".
  Release unnamed = releaseWith({});
  unnamed.Name = "";
  EXPECT_EQ(runhound::releaseText(unnamed), "v1.2.0 (, published 2024-03-05 14:07)\n");
}

TEST(ReleaseText, PublishedInTheLocalZone) {
  struct Case {
    const char* Zone;
    Time At;
    std::string Want;
  };
  // The wanted minute is the instant shifted by the zone's offset: +1 hour in Berlin in March
  // gives 15:07, and +5:30 in Kolkata gives 19:37.
  const Case cases[] = {
      {"UTC", Time::FromUnix(k20240305_140759), "2024-03-05 14:07"},
      // Seconds are cut, not rounded.
      {"UTC", Time::FromUnix(k20240305_140759, 999999999), "2024-03-05 14:07"},
      {"Europe/Berlin", Time::FromUnix(k20240305_140759), "2024-03-05 15:07"},
      // Summer time in Berlin, and the date moves with the zone.
      {"Europe/Berlin", Time::FromUnix(1719873000), "2024-07-02 00:30"},
      {"America/New_York", Time::FromUnix(1704067140), "2023-12-31 18:59"},
      {"Asia/Kolkata", Time::FromUnix(k20240305_140759), "2024-03-05 19:37"},
      // The zone the server wrote the time in does not matter, only ours.
      {"UTC", Time::FromUnix(k20240305_140759, 0, 9 * 3600), "2024-03-05 14:07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Zone) + " " + c.Want);
    // Set inside the loop, so each case gets its own zone, and TZ is restored before the next
    // case.
    const ScopedTZ tz(c.Zone);
    Release r = releaseWith({});
    r.PublishedAt = c.At;
    EXPECT_EQ(runhound::releaseText(r), "v1.2.0 (Spring, published " + c.Want + ")\n");
  }
}

}  // namespace
