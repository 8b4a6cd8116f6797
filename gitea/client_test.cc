// Client requests, listings and refusals against the loopback test forge,
// checked on what the forge recorded.
#include "gitea/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include "base/format.h"
#include "gitea/client_test.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"

using base::Failure;
using base::Format;
using base::Response;
using base::Result;
using base::Seconds;
using base::Time;

namespace gitea {
namespace {

using client_test::ClientTest;
using client_test::idsOf;
using client_test::kTasks;
using client_test::tasksWithIDs;
using testing::Answer;
using testing::FakeForge;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(ClientTest, SendsTheTokenOnlyWhenThereIsOne) {
  forge.On(std::string(kTasks), {{.Body = testing::TaskListJSON(tasksWithIDs({1}))}});
  ASSERT_FALSE(client("").Tasks("r", 30).Err);
  ASSERT_FALSE(client("s3cret").Tasks("r", 30).Err);
  std::vector<testing::Request> reqs = forge.Requests();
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
    forge.On(c.WantTarget, {{.Body = testing::TaskListJSON(tasksWithIDs({1}))}});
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
  forge.On(tasks, {{.Body = testing::TaskListJSON({})}});
  forge.On(releases, {{.Body = testing::ReleasesJSON({})}});
  Client cl = Client::New(forge.URL(), "my org", "");
  EXPECT_FALSE(cl.Tasks("a/b%c\xc3\xa9", 5).Err);
  EXPECT_FALSE(cl.Releases("a/b%c\xc3\xa9", 2).Err);
  std::vector<testing::Request> reqs = forge.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Target, tasks);
  EXPECT_EQ(reqs[1].Target, releases);
}

TEST_F(ClientTest, TasksComeNewestFirstAndCutToTheLimit) {
  const std::string body = testing::TaskListJSON(tasksWithIDs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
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
    const std::string target =
        Format("/api/v1/repos/o/r/actions/tasks?limit=%d&page=1", c.Limit > 0 ? c.Limit : kMaxPage);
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
      out.push_back(testing::MakeTask(ids[i], 1, Format("job %d", ids[i]), "success"));
    }
    return testing::TaskListJSON(out);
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

// Tasks `from` down to `to`, newest first.
std::vector<Task> tasksFrom(int64_t from, int64_t to) {
  std::vector<Task> out;
  for (int64_t id = from; id >= to; --id) {
    out.push_back(testing::MakeTask(id, id, Format("job %d", id), "success"));
  }
  return out;
}

// The targets sent since the first `before`, sorted.
std::vector<std::string> sentSince(const FakeForge& f, size_t before) {
  const std::vector<std::string> all = f.Targets();
  std::vector<std::string> made(all.begin() + static_cast<long>(before), all.end());
  std::sort(made.begin(), made.end());
  return made;
}

TEST_F(ClientTest, EveryTaskIsReadPageAfterPageOnEveryVersion) {
  // Up to 1.25 a list asked without a page is every row, from 1.26 the first
  // page: every task is asked 50 a page on each, as far as the count goes.
  const std::string base = "/api/v1/repos/o/r/actions/tasks?limit=50&page=";
  for (const testing::Gitea v : {testing::Gitea::k1_23, testing::Gitea::k1_25,
                                 testing::Gitea::k1_26, testing::Gitea::k1_27}) {
    for (const int64_t limit : {0, -1}) {
      SCOPED_TRACE(testing::GiteaVersionText(v) + Format(", limit %d", limit));
      FakeForge f;
      testing::ServeGiteaTasks(f, "o", "r", tasksFrom(120, 1), v);
      auto [tasks, err] = Client::New(f.URL(), "o", "").Tasks("r", limit);
      ASSERT_FALSE(err) << err.Message();
      ASSERT_EQ(tasks.size(), 120u);
      EXPECT_EQ(tasks.front().ID, 120);
      EXPECT_EQ(tasks.back().ID, 1);
      EXPECT_EQ(sentSince(f, 0), (std::vector<std::string>{base + "1", base + "2", base + "3"}));
    }
  }
}

TEST_F(ClientTest, ServerThatIgnoresThePageIsNotAskedOnAndOn) {
  // Every request, whatever its page, is answered with the same full page
  // of 50 tasks: a page that brings no task not seen ends the reading, and
  // no more pages go out than the limit (or, for every task, the count)
  // needs, those sent ahead of the one read included.
  struct Case {
    int64_t Limit;
    int64_t Total;  // the answer's total_count; 0: none
    size_t WantTasks;
    size_t WantRequests;
  };
  const Case cases[] = {
      {30, 0, 30, 1},    // one page of 30
      {100, 0, 50, 2},   // pages 1 and 2, sent together
      {1000, 0, 50, 3},  // page 3 went out before page 2 was read
      {0, 60, 50, 2},    // the count needs two pages
      {0, 5000, 50, 5},  // page 2 and the three after it go out together
      {0, 0, 50, 5},     // no count: as many
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("limit %d, total_count %d", c.Limit, c.Total));
    FakeForge f;
    std::string body = testing::TaskListJSON(tasksFrom(100, 51));
    const std::string count = "\"total_count\":50,";
    ASSERT_TRUE(body.starts_with("{" + count));
    body.replace(1, count.size(), c.Total > 0 ? Format("\"total_count\":%d,", c.Total) : "");
    testing::ServeIgnoringQuery(f, "/api/v1/repos/o/r/actions/tasks", {.Body = body});
    auto [tasks, err] = Client::New(f.URL(), "o", "").Tasks("r", c.Limit);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(tasks.size(), c.WantTasks);
    EXPECT_EQ(tasks.front().ID, 100);
    EXPECT_EQ(f.Targets().size(), c.WantRequests);
  }
}

TEST_F(ClientTest, RowsMovedByANewTaskBringOneMorePage) {
  // Task 121 was made between the first page and the second, which then
  // begins with the first page's last row: the 100 newest need a third.
  const std::string base = "/api/v1/repos/o/r/actions/tasks?limit=50&page=";
  forge.On(base + "1", {{.Body = testing::TaskListJSON(tasksFrom(121, 72))}});
  forge.On(base + "2", {{.Body = testing::TaskListJSON(tasksFrom(72, 23))}});
  forge.On(base + "3", {{.Body = testing::TaskListJSON(tasksFrom(22, 1))}});
  auto [tasks, err] = client().Tasks("r", 100);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(tasks.size(), 100u);
  EXPECT_EQ(tasks.front().ID, 121);
  EXPECT_EQ(tasks.back().ID, 22);
  EXPECT_EQ(sentSince(forge, 0), (std::vector<std::string>{base + "1", base + "2", base + "3"}));
}

TEST_F(ClientTest, RunJobsReadsEveryPage) {
  // A matrix of 120 jobs: three pages on every version with the route.
  std::vector<testing::GiteaJob> matrix;
  for (int64_t i = 1; i <= 120; ++i) {
    matrix.push_back(testing::Done(1000 + i, Format("test (%d)", i), "success", 5000 + i));
  }
  const std::string base = "/api/v1/repos/o/r/actions/runs/40/jobs?limit=50&page=";
  for (const testing::Gitea v :
       {testing::Gitea::k1_25, testing::Gitea::k1_26, testing::Gitea::k1_27}) {
    SCOPED_TRACE(testing::GiteaVersionText(v));
    FakeForge f;
    testing::ServeGitea(f, "o", "r", {{{40, 7, "matrix", matrix}}}, v);
    Refusable<WorkflowJobList> jobs = Client::New(f.URL(), "o", "").RunJobs("r", 40, kMaxPage);
    ASSERT_FALSE(jobs.Err) << jobs.Err.Message();
    ASSERT_EQ(jobs.Value.Jobs.size(), 120u);
    for (size_t i = 0; i < 120; ++i) EXPECT_EQ(jobs.Value.Jobs[i].ID, 1001 + int64_t(i));
    EXPECT_EQ(jobs.Value.TotalCount, 120);
    EXPECT_EQ(sentSince(f, 0), (std::vector<std::string>{base + "1", base + "2", base + "3"}));
  }
}

TEST_F(ClientTest, RunJobsOfAServerThatIgnoresThePageEndAtTheRepeatedPage) {
  std::string jobs;
  for (int64_t id = 1; id <= 50; ++id) {
    jobs += Format(
        "%s{\"id\":%d,\"run_id\":40,\"name\":\"j%d\",\"status\":\"completed\","
        "\"conclusion\":\"success\"}",
        id > 1 ? "," : "", id, id);
  }
  struct Case {
    int64_t Total;
    size_t WantRequests;
  };
  // The count says which pages to send ahead, at most three past the one
  // read.
  const Case cases[] = {{50, 1}, {60, 2}, {1000000, 5}, {0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Total);
    FakeForge f;
    testing::ServeIgnoringQuery(
        f, "/api/v1/repos/o/r/actions/runs/40/jobs",
        {.Body = Format("{\"jobs\":[%s],\"total_count\":%d}", jobs, c.Total)});
    Refusable<WorkflowJobList> got = Client::New(f.URL(), "o", "").RunJobs("r", 40, kMaxPage);
    ASSERT_FALSE(got.Err) << got.Err.Message();
    EXPECT_EQ(got.Value.Jobs.size(), 50u);
    EXPECT_EQ(f.Targets().size(), c.WantRequests);
  }
}

TEST_F(ClientTest, ReleasesKeepTheServersOrder) {
  std::vector<Release> want = {
      {"v1", "One", Time::FromUnix(1700000000), {}},
      {"v3", "Three", Time::FromUnix(1700000300, 0, 7200), {{"a.tgz", 10, "http://x/a.tgz"}}},
      {"v2", "Two", Time(), {}},
  };
  forge.On("/api/v1/repos/o/r/releases?limit=1&page=1", {{.Body = testing::ReleasesJSON(want)}});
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
           {{.Status = 404, .Body = testing::BigBody(100000), .StallAfter = 4096}});
  auto [tasks, err] = client("", Seconds(5)).Tasks("r", 30);
  EXPECT_EQ(err.Message(), "not found (private repo without token in the config?)");
  EXPECT_TRUE(tasks.empty());
}

TEST_F(ClientTest, RefusalsQuoteTheStatusLineAndABodyExcerpt) {
  const std::string html = "\n\n  <!DOCTYPE html>\n<html><body>" + testing::BigBody(10000);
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
      {"gzip body past the excerpt",
       {.Status = 500, .ContentType = "text/html", .Body = html, .Gzip = true},
       "gitea answered 500 Internal Server Error: " + excerpt},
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

// The task list's and the log routes' refusal texts stand as they are
// without a token; every other route is named with its repository before
// them, and a 404 with a token says that the token may be what hides it.
TEST_F(ClientTest, RefusalsNameTheRouteAndRepositoryWhereTheirTextIsNotFixed) {
  const Answer missing{.Status = 404};
  const Answer broken{.Status = 500, .Body = "boom"};
  const std::string notFound = "not found (private repo without token in the config?)";
  const std::string hidden =
      "not found (no such repository or object, or one this token may not read)";
  const std::string boom = "gitea answered 500 Internal Server Error: boom";
  struct Case {
    std::string Name;
    std::string Token;
    Answer A;
    bool Runs;  // ask the run list, else the task list
    std::string Want;
  };
  const Case cases[] = {
      {"task list 404", "", missing, false, notFound},
      {"task list 500", "", broken, false, boom},
      {"task list 404 with a token", "t", missing, false, "task list of o/r: " + hidden},
      {"task list 500 with a token", "t", broken, false, boom},
      {"run list 404", "", missing, true, "run list of o/r: " + notFound},
      {"run list 500", "t", broken, true, "run list of o/r: " + boom},
      {"run list 404 with a token", "t", missing, true, "run list of o/r: " + hidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string target =
        c.Runs ? "/api/v1/repos/o/r/actions/runs?limit=1&page=1" : std::string(kTasks);
    forge.On(target, {c.A});
    const Client cl = client(c.Token, Seconds(5));
    const Failure err = c.Runs ? cl.Runs("r", 1, 1).Err : cl.Tasks("r", 30).Err;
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
       {.Body = testing::TaskListJSON(tasksWithIDs({1, 2})), .TruncateAfter = 20},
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
  forge.On(std::string(kTasks), {{.Body = testing::TaskListJSON(tasksWithIDs({1}))}});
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
}

// The client bounds every answer by kHeldAnswerLimit, and the answers it holds at
// once by the same, all together: small gzip bodies that inflate to 40 MiB
// each cannot both be held. Two arrive whole while the client waits out a
// third that never answers; what would pass the bound is cut there.
TEST_F(ClientTest, AnswersHeldAtOnceComeToOneAnswersBound) {
  constexpr size_t kInflated = 40 * 1024 * 1024;
  const Answer inflating{.Headers = {{"Content-Encoding", "gzip"}},
                         .Body = testing::Gzip(std::string(kInflated, ' '))};
  forge.On("/a", {inflating});
  forge.On("/b", {inflating});
  forge.On("/silent", {{.Body = "never", .StallAfter = 0}});
  const std::vector<Result<Response>> got =
      ClientTestAccess::Together(client("", Seconds(2)), {"/a", "/b", "/silent"});
  EXPECT_THAT(got[2].Err.Message(), HasSubstr("timed out"));
  size_t held = 0;
  int cut = 0;
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_FALSE(got[i].Err) << got[i].Err.Message();
    EXPECT_EQ(got[i].Value.Body.size() < kInflated, got[i].Value.Truncated);
    // A text that fits in the string itself takes no memory of the bound.
    const std::string& body = got[i].Value.Body;
    held += body.capacity() > std::string().capacity() ? body.capacity() : 0;
    cut += got[i].Value.Truncated ? 1 : 0;
  }
  EXPECT_LE(held, kHeldAnswerLimit);
  EXPECT_GE(cut, 1);
}

TEST_F(ClientTest, ReusesOneConnection) {
  forge.On(std::string(kTasks), {{.Body = testing::TaskListJSON(tasksWithIDs({1}))}});
  forge.On("/api/v1/repos/o/r/releases?limit=3&page=1", {{.Body = testing::ReleasesJSON({})}});
  Client cl = client();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(cl.Tasks("r", 30).Err);
  ASSERT_FALSE(cl.Releases("r", 3).Err);
  EXPECT_EQ(forge.Requests().size(), 4u);
  EXPECT_EQ(forge.Connections(), 1u);
}

}  // namespace
}  // namespace gitea
