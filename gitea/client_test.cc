// Client requests, listings and refusals against the loopback test forge,
// checked on what the forge recorded.
#include "gitea/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include "gitea/client_test.h"
#include "base/format.h"
#include "testing/fake_forge.h"

namespace gitea {
namespace {

using client_test::ClientTest;
using client_test::idsOf;
using client_test::kTasks;
using client_test::tasksWithIDs;
using forge::Answer;
using forge::FakeForge;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(ClientTest, SendsTheTokenOnlyWhenThereIsOne) {
  forge.On(std::string(kTasks), {{.Body = forge::TaskListJSON(tasksWithIDs({1}))}});
  ASSERT_FALSE(client("").Tasks("r", 30).Err);
  ASSERT_FALSE(client("s3cret").Tasks("r", 30).Err);
  std::vector<forge::Request> reqs = forge.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  EXPECT_EQ(reqs[1].Header("Authorization"), "token s3cret");
  EXPECT_EQ(reqs[1].Header("Accept-Encoding"), "gzip");
}

TEST_F(ClientTest, BuildsAddressesFromTheBaseURL) {
  struct Case {
    std::string Base;
    std::string WantBase;
    std::string WantTarget;
  };
  const Case cases[] = {
      {forge.URL(), forge.URL(), std::string(kTasks)},
      {forge.URL() + "///", forge.URL(), std::string(kTasks)},
      {forge.URL() + "/gitea/", forge.URL() + "/gitea", "/gitea" + std::string(kTasks)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Base);
    forge.On(c.WantTarget, {{.Body = forge::TaskListJSON(tasksWithIDs({1}))}});
    Client cl = Client::New(c.Base, "o", "");
    EXPECT_EQ(cl.BaseURL(), c.WantBase);
    EXPECT_FALSE(cl.Tasks("r", 30).Err);
    EXPECT_EQ(forge.Requests().back().Target, c.WantTarget);
  }
}

TEST(PathEscape, PassesTheListedBytesAndEscapesTheRest) {
  struct Case {
    std::string_view In;
    std::string_view Want;
  };
  const Case cases[] = {
      {"abcXYZ019", "abcXYZ019"},
      {"-_.~$&+:=@", "-_.~$&+:=@"},
      {"my repo", "my%20repo"},
      {"a/b", "a%2Fb"},
      {"100%", "100%25"},
      {"?#[]!'()*,;", "%3F%23%5B%5D%21%27%28%29%2A%2C%3B"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"\xff\x01", "%FF%01"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(PathEscape(c.In), c.Want);
  }
}

TEST_F(ClientTest, EscapesOwnerAndRepositoryInRoutes) {
  const std::string tasks = "/api/v1/repos/my%20org/a%2Fb%25c%C3%A9/actions/tasks?limit=5&page=1";
  const std::string releases = "/api/v1/repos/my%20org/a%2Fb%25c%C3%A9/releases?limit=2&page=1";
  forge.On(tasks, {{.Body = forge::TaskListJSON({})}});
  forge.On(releases, {{.Body = forge::ReleasesJSON({})}});
  Client cl = Client::New(forge.URL(), "my org", "");
  EXPECT_FALSE(cl.Tasks("a/b%c\xc3\xa9", 5).Err);
  EXPECT_FALSE(cl.Releases("a/b%c\xc3\xa9", 2).Err);
  std::vector<forge::Request> reqs = forge.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Target, tasks);
  EXPECT_EQ(reqs[1].Target, releases);
}

TEST_F(ClientTest, TasksComeNewestFirstAndCutToTheLimit) {
  const std::string body = forge::TaskListJSON(tasksWithIDs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  struct Case {
    int64_t Limit;
    std::vector<int64_t> Want;
  };
  const std::vector<int64_t> all = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  const Case cases[] = {{3, {10, 9, 8}}, {10, all}, {30, all}, {0, all}, {-1, all}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Limit);
    // Every list asks a page: without one Gitea 1.26 answers the first page
    // only. Every task is asked 50 a page.
    const std::string target = Format("/api/v1/repos/o/r/actions/tasks?limit=%d&page=1",
                                      c.Limit > 0 ? c.Limit : kMaxPage);
    forge.On(target, {{.Body = body}});
    auto [tasks, err] = client().Tasks("r", c.Limit);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(idsOf(tasks), c.Want);
    EXPECT_EQ(forge.Requests().back().Target, target);
  }
}

TEST_F(ClientTest, TasksArePagedFiftyAtATimeUntilEnoughCame) {
  // 120 tasks; the server holds a page to 50 rows. A limit of 100 reads two
  // full pages; 70 reads two, the second cut; a short page ends the reading.
  std::vector<int64_t> ids;
  for (int64_t id = 120; id > 0; --id) ids.push_back(id);
  const auto page = [&ids](size_t from, size_t n) {
    std::vector<Task> out;
    for (size_t i = from; i < std::min(ids.size(), from + n); ++i) {
      out.push_back(testing_support::MakeTask(ids[i], 1, Format("job %d", ids[i]), "success"));
    }
    return forge::TaskListJSON(out);
  };
  const std::string base = "/api/v1/repos/o/r/actions/tasks?limit=50&page=";
  forge.On(base + "1", {{.Body = page(0, 50)}});
  forge.On(base + "2", {{.Body = page(50, 50)}});
  forge.On(base + "3", {{.Body = page(100, 50)}});
  struct Case {
    int64_t Limit;
    size_t WantCount;
    std::vector<std::string> WantTargets;
  };
  // The next page goes out before one is read, so a page that comes short
  // leaves one asked for nothing.
  const Case cases[] = {
      {100, 100, {base + "1", base + "2"}},
      {70, 70, {base + "1", base + "2"}},
      {500, 120, {base + "1", base + "2", base + "3", base + "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Limit);
    const size_t before = forge.Targets().size();
    auto [tasks, err] = client().Tasks("r", c.Limit);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(tasks.size(), c.WantCount);
    EXPECT_EQ(tasks.front().ID, 120);
    const std::vector<std::string> all = forge.Targets();
    std::vector<std::string> made(all.begin() + static_cast<long>(before), all.end());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, c.WantTargets);
  }
}

TEST_F(ClientTest, ReleasesKeepTheServersOrder) {
  std::vector<Release> want = {
      {"v1", "One", Time::FromUnix(1700000000), {}},
      {"v3", "Three", Time::FromUnix(1700000300, 0, 7200), {{"a.tgz", 10, "http://x/a.tgz"}}},
      {"v2", "Two", Time(), {}},
  };
  forge.On("/api/v1/repos/o/r/releases?limit=1&page=1", {{.Body = forge::ReleasesJSON(want)}});
  auto [releases, err] = client().Releases("r", 1);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(releases.size(), 3u);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(releases[i].TagName, want[i].TagName);
    EXPECT_EQ(releases[i].PublishedAt, want[i].PublishedAt);
    EXPECT_EQ(releases[i].Assets.size(), want[i].Assets.size());
  }
}

TEST_F(ClientTest, NotFoundReadsOnlyAnExcerpt) {
  // A refusal's body is read up to the excerpt, so the connection is kept;
  // the rest of a huge one is not waited for.
  forge.On(std::string(kTasks),
           {{.Status = 404, .Body = forge::BigBody(100000), .StallAfter = 4096}});
  auto [tasks, err] = client("", Seconds(5)).Tasks("r", 30);
  EXPECT_EQ(err.Message(), "not found (private repo without token in the config?)");
  EXPECT_TRUE(tasks.empty());
}

TEST_F(ClientTest, RefusalsQuoteTheStatusLineAndABodyExcerpt) {
  const std::string html = "\n\n  <!DOCTYPE html>\n<html><body>" + forge::BigBody(10000);
  std::string excerpt = html.substr(0, 2048);
  excerpt = excerpt.substr(excerpt.find('<'));
  while (excerpt.back() == ' ' || excerpt.back() == '\n') excerpt.pop_back();
  struct Case {
    std::string Name;
    Answer A;
    std::string Want;
  };
  const Case cases[] = {
      {"500 with a long HTML page",
       {.Status = 500, .ContentType = "text/html", .Body = html},
       "gitea answered 500 Internal Server Error: " + excerpt},
      // Only the excerpt is read: the rest of the body never comes.
      {"stalled after the excerpt",
       {.Status = 502, .Body = html, .StallAfter = 4096},
       "gitea answered 502 Bad Gateway: " + excerpt},
      {"reason phrase as sent",
       {.Status = 503, .Reason = "Down For Maintenance", .Body = " back soon \n"},
       "gitea answered 503 Down For Maintenance: back soon"},
      {"empty body", {.Status = 401}, "gitea answered 401 Unauthorized: "},
      {"gzip body",
       {.Status = 403, .Body = "  no entry  ", .Gzip = true},
       "gitea answered 403 Forbidden: no entry"},
      {"redirect without a location",
       {.Status = 302, .Body = "lost"},
       "gitea answered 302 Found: lost"},
      {"304", {.Status = 304}, "gitea answered 304 Not Modified: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On(std::string(kTasks), {c.A});
    auto [tasks, err] = client("", Seconds(5)).Tasks("r", 30);
    EXPECT_EQ(err.Message(), c.Want);
  }
}

TEST_F(ClientTest, BadBodiesFailClearly) {
  struct Case {
    std::string Name;
    Answer A;
    std::string WantStart;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"empty", {}, "unexpected end of JSON input"},
      {"not JSON", {.Body = "<html>hello</html>"}, "invalid JSON"},
      {"cut JSON", {.Body = R"({"workflow_runs": [{"id": 1)"}, "invalid JSON"},
      {"megabytes of garbage", {.Body = std::string(3 << 20, 'x')}, "invalid JSON"},
      {"deeply nested arrays", {.Body = R"({"workflow_runs": )" + deep + "}"}, ""},
      {"body cut by the connection",
       {.Body = forge::TaskListJSON(tasksWithIDs({1, 2})), .TruncateAfter = 20},
       Format("Get %q: ", forge.URL() + std::string(kTasks))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On(std::string(kTasks), {c.A});
    auto [tasks, err] = client().Tasks("r", 30);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), StartsWith(c.WantStart));
  }
}

// A line end in the token or the URL would add header lines to the request
// (a second Host, anything at all); nothing is sent, nor the token shown.
TEST_F(ClientTest, ControlCharactersInTokenOrURLAreRefusedBeforeAnyRequest) {
  forge.On(std::string(kTasks), {{.Body = forge::TaskListJSON(tasksWithIDs({1}))}});
  const std::string tokenErr = "token in the configuration contains a control character";
  const std::string withUser = "http://user:secret@" + forge.URL().substr(7);
  struct Case {
    std::string Name;
    std::string URL;
    std::string Token;
    std::string Want;
  };
  const Case cases[] = {
      {"CR LF in the token", forge.URL(), "s3cret\r\nX-Injected: yes", tokenErr},
      {"LF in the token", forge.URL(), "s3cret\nHost: evil", tokenErr},
      {"pasted line end", forge.URL(), "s3cret\n", tokenErr},
      {"tab in the token", forge.URL(), "s3\tcret", tokenErr},
      {"DEL in the token", forge.URL(), "s3cret\x7f", tokenErr},
      {"CR LF in the URL", forge.URL() + "\r\nX-Injected: yes", "s3cret",
       Format("url %q in the configuration contains a control character",
              forge.URL() + "\r\nX-Injected: yes")},
      {"URL with a password", withUser + "/\x01", "",
       Format("url %q in the configuration contains a control character",
              "http://user:***@" + forge.URL().substr(7) + "/\x01")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Client cl = Client::New(c.URL, "o", c.Token);
    auto [tasks, err] = cl.Tasks("r", 30);
    EXPECT_EQ(err.Message(), c.Want);
    EXPECT_TRUE(tasks.empty());
  }
  EXPECT_EQ(forge.Requests().size(), 0u);

  // The transport refuses such a token by itself too.
  HTTPClient http(Seconds(5));
  auto [resp, err] = http.Get(forge.URL() + std::string(kTasks), "s3cret\r\nX-Injected: yes", {});
  EXPECT_EQ(err.Message(), "token contains a control character");
  EXPECT_EQ(forge.Requests().size(), 0u);
}

TEST_F(ClientTest, ReusesOneConnection) {
  forge.On(std::string(kTasks), {{.Body = forge::TaskListJSON(tasksWithIDs({1}))}});
  forge.On("/api/v1/repos/o/r/releases?limit=3&page=1", {{.Body = forge::ReleasesJSON({})}});
  Client cl = client();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(cl.Tasks("r", 30).Err);
  ASSERT_FALSE(cl.Releases("r", 3).Err);
  EXPECT_EQ(forge.Requests().size(), 4u);
  EXPECT_EQ(forge.Connections(), 1u);
}

}  // namespace
}  // namespace gitea
