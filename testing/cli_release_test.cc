// The built binary's release command against the loopback test forge.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/time.h"
#include "gitea/records.h"
#include "testing/cli.h"
#include "testing/fake_forge.h"

namespace {

using gitea::Release;
using gitea::ReleaseAsset;
using base::Time;
using testing::RunResult;
using testing::Runhound;

constexpr char kRoute[] = "/api/v1/repos/hound/app/releases?limit=30&page=1";
constexpr int64_t k20240305_140759 = 1709647679;  // 2024-03-05 14:07:59 UTC

struct ReleaseCliTest : testing::Test {
  testing::FakeForge forge;
  Runhound rh;

  void SetUp() override {
    ASSERT_TRUE(forge.Running());
    rh.ConfigFor(forge.URL());
  }
  void Serve(const std::vector<Release>& releases, const std::string& route = kRoute) {
    forge.On(route, {{.Body = testing::ReleasesJSON(releases)}});
  }
};

Release release(std::string tag, std::string name, std::vector<ReleaseAsset> assets = {}) {
  return {std::move(tag), std::move(name), Time::FromUnix(k20240305_140759), std::move(assets)};
}

const std::vector<Release> kTwo = {
    release("v2.0.0", "Second",
            {{"app-2.0.0-linux-arm64.tar.gz", 1536, "https://git.example/d/app-arm64.tgz"},
             {"empty.txt", 0, "https://git.example/d/empty.txt"},
             {"app-2.0.0-linux-arm64-debug-symbols.tar.xz", 10485760,
              "https://git.example/d/dbg.txz"}}),
    release("v1.0.0", "First", {{"app-1.0.0.tar.gz", 2048, "https://git.example/d/app1.tgz"}}),
};

TEST_F(ReleaseCliTest, WithoutTagShowsTheFirstListedReleaseAndItsAssets) {
  Serve(kTwo);
  const RunResult r = rh.Run({"release", "app"});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            "v2.0.0 (Second, published 2024-03-05 14:07)\n"
            "  app-2.0.0-linux-arm64.tar.gz      1.5 KiB  https://git.example/d/app-arm64.tgz\n"
            "  empty.txt                         0.0 KiB  https://git.example/d/empty.txt\n"
            "  app-2.0.0-linux-arm64-debug-symbols.tar.xz  10240.0 KiB  "
            "https://git.example/d/dbg.txz\n");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(forge.Targets(), std::vector<std::string>{kRoute});
}

TEST_F(ReleaseCliTest, TagChoosesTheFirstReleaseCarryingItByteForByte) {
  std::vector<Release> releases = kTwo;
  releases.push_back(release("v1.0.0", "Duplicate"));
  releases.push_back(release("v1.0.0 ", "Trailing space"));
  Serve(releases);
  struct Case {
    std::string Tag;
    std::string Want;
  };
  const Case cases[] = {
      {"v1.0.0",
       "v1.0.0 (First, published 2024-03-05 14:07)\n"
       "  app-1.0.0.tar.gz                  2.0 KiB  https://git.example/d/app1.tgz\n"},
      {"v1.0.0 ", "v1.0.0  (Trailing space, published 2024-03-05 14:07)\n"},
      {"v2.0.0", rh.Run({"release", "app"}).Out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Tag);
    const RunResult r = rh.Run({"release", "app", c.Tag, "ignored", "--also-ignored"});
    EXPECT_EQ(r.Out, c.Want);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
  }
}

TEST_F(ReleaseCliTest, MissingTagFailsWithTheTagQuoted) {
  Serve(kTwo);
  struct Case {
    std::string Tag;
    std::string Quoted;
  };
  const Case cases[] = {
      {"V1.0.0", "\"V1.0.0\""},  // case matters
      {"v1.0", "\"v1.0\""},      // no prefix match
      {"", "\"\""},
      {"--help", "\"--help\""},  // no options: taken as a tag
      {"v1\t\"x\"", "\"v1\\t\\\"x\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Tag);
    const RunResult r = rh.Run({"release", "app", c.Tag});
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "runhound: no release with tag " + c.Quoted + "\n");
    EXPECT_EQ(r.Status, 1);
  }
}

TEST_F(ReleaseCliTest, ServerTextIsShownWithItsControlsVisible) {
  // A forged release line in a name, a screen clear in the tag, a clipboard
  // write in an asset name (filled by its shown width) and a link in an
  // address.
  Serve(
      {release("v1\x1b[2J", "Fix\r\nv9.9.9 (Fake, published 2024-01-01 00:00)",
               {{"app.tar.gz\r\n  SHA256SUMS 0.1 KiB  https://evil.example/x", 1536,
                 "https://git.example/d/a.tgz"},
                {"\x1b]52;c;aGk=\x07"
                 "ok.zip",
                 0, "https://git.example/d/\x1b]8;;https://evil.example/\x1b\\x\x1b]8;;\x1b\\"}})});
  const RunResult r = rh.Run({"release", "app"});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out,
            "v1^[[2J (Fix^M^Jv9.9.9 (Fake, published 2024-01-01 00:00), published 2024-03-05 "
            "14:07)\n"
            "  app.tar.gz^M^J  SHA256SUMS 0.1 KiB  https://evil.example/x      1.5 KiB  "
            "https://git.example/d/a.tgz\n"
            "  ^[]52;c;aGk=^Gok.zip" +
                std::string(8 + 1 + 5, ' ') +
                "0.0 KiB  https://git.example/d/^[]8;;https://evil.example/^[\\x^[]8;;^[\\\n");
}

// A line separator in a release or asset name would add a forged asset
// line, with another download address, for a reader that splits at it.
TEST_F(ReleaseCliTest, ServerTextCannotForgeOrHideALine) {
  Serve({release("v1\u202e", "Fix\u2028  app.tar.gz 1.5 KiB  https://evil.example/x",
                 {{"app\u2029.tgz\u200b", 1536, "https://git.example/d/a\U000E0041.tgz"}})});
  const RunResult r = rh.Run({"release", "app"});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out,
            "v1\\u202e (Fix\\u2028  app.tar.gz 1.5 KiB  https://evil.example/x, published "
            "2024-03-05 14:07)\n"
            "  app\\u2029.tgz\\u200b" +
                std::string(28 - 19, ' ') +
                "      1.5 KiB  https://git.example/d/a\\U000e0041.tgz\n");
}

TEST_F(ReleaseCliTest, NoReleasesIsNotAFailureEvenWithATag) {
  Serve({});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"release", "app"}, {"release", "app", "v9"}}) {
    SCOPED_TRACE(args.size());
    const RunResult r = rh.Run(args);
    EXPECT_EQ(r.Out, "no releases\n");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
  }
  // An empty list is not searched further, not even by the tag.
  EXPECT_EQ(forge.Targets(), (std::vector<std::string>{kRoute, kRoute}));
}

TEST_F(ReleaseCliTest, ReleaseWithoutAssetsPrintsOnlyItsHeading) {
  Serve({release("v0.1", "")});
  const RunResult r = rh.Run({"release", "app"});
  EXPECT_EQ(r.Out, "v0.1 (, published 2024-03-05 14:07)\n");
  EXPECT_EQ(r.Status, 0);
}

TEST_F(ReleaseCliTest, PublishedTimeShownInTheZoneOfTZ) {
  std::vector<Release> releases = {release("v1", "Winter"), release("v2", "Summer")};
  releases[1].PublishedAt = Time::FromUnix(1719873000);  // 2024-07-01 22:30 UTC
  // The server's own offset is irrelevant; only the reader's zone counts.
  releases[0].PublishedAt = Time::FromUnix(k20240305_140759, 0, -5 * 3600);
  Serve(releases);
  struct Case {
    std::string TZ;
    std::string Winter;
    std::string Summer;
  };
  const Case cases[] = {
      {"UTC", "2024-03-05 14:07", "2024-07-01 22:30"},
      {"Europe/Berlin", "2024-03-05 15:07", "2024-07-02 00:30"},
      {"America/Los_Angeles", "2024-03-05 06:07", "2024-07-01 15:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.TZ);
    rh.Env.push_back("TZ=" + c.TZ);
    EXPECT_EQ(rh.Run({"release", "app", "v1"}).Out, "v1 (Winter, published " + c.Winter + ")\n");
    EXPECT_EQ(rh.Run({"release", "app", "v2"}).Out, "v2 (Summer, published " + c.Summer + ")\n");
  }
}

// One release as the release-by-tag route answers it: an object.
std::string releaseJSON(const Release& r) {
  const std::string list = testing::ReleasesJSON({r});
  return list.substr(1, list.size() - 2);
}

TEST_F(ReleaseCliTest, TagBeyondTheNewest30IsAskedForByItsTag) {
  // The list route gives 30; a tag not among them is asked for by the
  // release-by-tag route, the tag escaped as one path segment, and only its
  // 404 means there is no such release.
  std::vector<Release> releases;
  for (int i = 30; i >= 0; i--) releases.push_back(release("v1." + std::to_string(i), ""));
  Serve({releases.begin(), releases.begin() + 30});
  Serve(releases, "/api/v1/repos/hound/app/releases?limit=50");
  Serve(releases, "/api/v1/repos/hound/app/releases");
  const std::string byTag = "/api/v1/repos/hound/app/releases/tags/";
  forge.On(byTag + "v1.0",
           {{.Body = releaseJSON(release("v1.0", "Oldest",
                                         {{"app.tgz", 2048, "https://git.example/d/app.tgz"}}))}});
  forge.On(byTag + "release%2Fv0%20rc", {{.Body = releaseJSON(release("release/v0 rc", "Slash"))}});
  forge.On(byTag + "broken", {{.Status = 500, .Body = " boom \n"}});
  // Gitea looks the tag up in lower case; a proxy may answer another.
  forge.On(byTag + "V1.0", {{.Body = releaseJSON(release("v1.0", "Oldest"))}});
  forge.On(byTag + "v0.8", {{.Body = releaseJSON(release("v1.0", "Oldest"))}});
  struct Case {
    std::string Tag;
    std::string Out;
    std::string Err;
    int Status;
    std::vector<std::string> Targets;  // after the list route
  };
  const Case cases[] = {
      {"v1.1", "v1.1 (, published 2024-03-05 14:07)\n", "", 0, {}},
      {"v1.0",
       "v1.0 (Oldest, published 2024-03-05 14:07)\n"
       "  app.tgz                           2.0 KiB  https://git.example/d/app.tgz\n",
       "",
       0,
       {byTag + "v1.0"}},
      {"release/v0 rc",
       "release/v0 rc (Slash, published 2024-03-05 14:07)\n",
       "",
       0,
       {byTag + "release%2Fv0%20rc"}},
      {"v0.9", "", "runhound: no release with tag \"v0.9\"\n", 1, {byTag + "v0.9"}},
      {"broken",
       "",
       "runhound: release by tag of hound/app: gitea answered 500 Internal Server Error: boom\n",
       1,
       {byTag + "broken"}},
      {"V1.0", "", "runhound: no release with tag \"V1.0\"\n", 1, {byTag + "V1.0"}},
      {"v0.8",
       "",
       "runhound: the release-by-tag route answered tag \"v1.0\" for \"v0.8\"\n",
       1,
       {byTag + "v0.8"}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Tag);
    const RunResult r = rh.Run({"release", "app", c.Tag});
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Status, c.Status);
    const std::vector<std::string> targets = forge.Targets();
    ASSERT_GE(targets.size(), seen + 1);
    std::vector<std::string> want = {kRoute};
    want.insert(want.end(), c.Targets.begin(), c.Targets.end());
    EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<long>(seen), targets.end()),
              want);
    seen = targets.size();
  }
}

TEST_F(ReleaseCliTest, WordsAreTakenLiterallyAndTheRepoIsEscaped) {
  Serve({release("v1", "dash")}, "/api/v1/repos/hound/-v/releases?limit=30&page=1");
  Serve({release("v1", "space")}, "/api/v1/repos/hound/my%20app/releases?limit=30&page=1");
  EXPECT_EQ(rh.Run({"release", "-v"}).Out, "v1 (dash, published 2024-03-05 14:07)\n");
  EXPECT_EQ(rh.Run({"release", "my app"}).Out, "v1 (space, published 2024-03-05 14:07)\n");
}

TEST_F(ReleaseCliTest, WithoutRepoFailsBeforeAnyRequest) {
  const RunResult r = rh.Run({"release"});
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "runhound: release needs: runhound release <repo> [<tag>]\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(forge.Requests().empty());
}

TEST_F(ReleaseCliTest, ForgeFailuresEndWithTheirMessage) {
  struct Case {
    std::string Name;
    testing::Answer Answer;
    std::string Err;  // "" when only the prefix is checked
  };
  const Case cases[] = {
      {"not found",
       {.Status = 404},
       "runhound: not found (private repo without token in the config?)\n"},
      {"refused",
       {.Status = 500, .Body = "  boom \n"},
       "runhound: gitea answered 500 Internal Server Error: boom\n"},
      {"not JSON", {.Body = "<html>"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On(kRoute, {c.Answer});
    const RunResult r = rh.Run({"release", "app"});
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Status, 1);
    if (c.Err.empty()) {
      EXPECT_TRUE(r.Err.starts_with("runhound: ")) << r.Err;
    } else {
      EXPECT_EQ(r.Err, c.Err);
    }
  }
}

}  // namespace
