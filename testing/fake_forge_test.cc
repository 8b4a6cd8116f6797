// Tests of the loopback test forge itself, through cpp-httplib's client.
#include "testing/fake_forge.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_gitea.h"

namespace testing {
namespace {

// The route plays its scripted answers in order and then keeps repeating the last one: three GETs
// see 500 "first", then 200 "then" twice. Keep-alive lets every request share one client
// connection, which is why Connections() must be 1.
TEST(FakeForge, AnswersInTurnAndRecordsRequests) {
  FakeForge f;
  ASSERT_TRUE(f.Running());
  f.On("/a?x=1%202", {{.Status = 500, .Body = "first"}, {.Body = "then"}});
  httplib::Client c("127.0.0.1", f.Port());
  c.set_keep_alive(true);
  httplib::Headers headers = {{"X-Probe", "yes"}};
  const std::pair<int, std::string> want[] = {{500, "first"}, {200, "then"}, {200, "then"}};
  for (const auto& [status, body] : want) {
    httplib::Result r = c.Get("/a?x=1%202", headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->body, body);
  }
  // A target with neither a route nor a handler gets the forge's 404, and it is still recorded, as
  // the fourth request.
  httplib::Result missing = c.Get("/b");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  std::vector<Request> reqs = f.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].Method, "GET");
  // The recorded target keeps the query and its percent-encoding exactly as sent; "%20" is not
  // decoded.
  EXPECT_EQ(reqs[0].Target, "/a?x=1%202");
  // Header lookups ignore the case of the name: sent as "X-Probe", the header is found as
  // "x-probe" and as "X-PROBE".
  EXPECT_EQ(reqs[0].Header("x-probe"), "yes");
  EXPECT_TRUE(reqs[0].HasHeader("X-PROBE"));
  // The request to "/b" was made without the extra headers, so the probe header must be absent.
  EXPECT_FALSE(reqs[3].HasHeader("X-Probe"));
  EXPECT_EQ(reqs[3].Target, "/b");
  EXPECT_EQ(f.Connections(), 1u);
}

TEST(FakeForge, ShapesAnswers) {
  FakeForge f;
  ASSERT_TRUE(f.Running());
  const std::string big = BigBody(300000);
  f.On("/reason", {{.Status = 503, .Reason = "Gone Fishing", .Body = "later"}});
  // The "{localhost}" placeholder in Location is replaced by the forge's LocalhostURL(), as the
  // check on the "/move" answer expects.
  f.On("/move", {{.Status = 302, .Location = "{localhost}/there"}});
  f.On("/gzip", {{.Headers = {{"X-Kind", "zipped"}}, .Body = big, .Gzip = true}});
  f.On("/chunked", {{.Body = big, .Chunked = true}});
  f.On("/cut", {{.Body = big, .TruncateAfter = 1000}});
  // The stall pauses the transfer after 10 bytes for 20 ms but still delivers the whole body, as
  // the loop below checks.
  f.On("/stall", {{.Body = big, .StallAfter = 10, .StallFor = std::chrono::milliseconds(20)}});
  httplib::Client c("127.0.0.1", f.Port());

  httplib::Result reason = c.Get("/reason");
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->status, 503);
  EXPECT_EQ(reason->reason, "Gone Fishing");
  EXPECT_EQ(reason->body, "later");

  httplib::Result move = c.Get("/move");
  ASSERT_TRUE(move);
  EXPECT_EQ(move->get_header_value("Location"), f.LocalhostURL() + "/there");

  httplib::Result gz = c.Get("/gzip");
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
  EXPECT_EQ(gz->get_header_value("X-Kind"), "zipped");
  EXPECT_EQ(gz->body, big);  // httplib's client inflates it

  for (const char* path : {"/chunked", "/stall"}) {
    SCOPED_TRACE(path);
    httplib::Result r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, big);
  }
  // A fresh request to the chunked route, made only to read its Transfer-Encoding header.
  EXPECT_EQ(c.Get("/chunked")->get_header_value("Transfer-Encoding"), "chunked");
  // A body cut after 1000 bytes makes the client's Get fail outright rather than return a short
  // body.
  EXPECT_FALSE(c.Get("/cut"));
}

// An answer held back arrives no earlier than its hold, whoever makes it: a
// route, a handler or the forge's own 404. The longest prefix decides, and
// an answer's own Delay comes on top.
TEST(FakeForge, HoldsAnswersBackWhoeverMakesThem) {
  using std::chrono::milliseconds;
  FakeForge f;
  ASSERT_TRUE(f.Running());
  f.On("/r/route", {{.Body = "route"}});
  f.On("/r/delayed", {{.Body = "delayed", .Delay = milliseconds(10)}});
  f.On("/r/slow", {{.Body = "slow"}});
  f.Serve([](const Request& r) -> std::optional<Answer> {
    if (r.Target == "/r/handler") return Answer{.Body = "handler"};
    return std::nullopt;
  });
  // Holds match by prefix and the longest one wins: "/r/slow" gets 40 ms, every other "/r/" target
  // gets 20 ms, and "/" alone would give 0.
  f.Hold("/", milliseconds(0));
  f.Hold("/r/", milliseconds(20));
  f.Hold("/r/slow", milliseconds(40));
  struct Case {
    std::string Target;
    int WantStatus;
    std::string WantBody;
    milliseconds Least;
  };
  // Least is the hold plus the answer's own Delay: "/r/delayed" needs 20 + 10 = 30 ms, while
  // "/r/slow" needs only 40 ms because its 40 ms hold replaces the 20 ms one.
  const Case cases[] = {
      {"/r/route", 200, "route", milliseconds(20)},
      {"/r/handler", 200, "handler", milliseconds(20)},
      {"/r/missing", 404, "404 page not found\n", milliseconds(20)},
      {"/r/delayed", 200, "delayed", milliseconds(30)},
      {"/r/slow", 200, "slow", milliseconds(40)},
  };
  httplib::Client c("127.0.0.1", f.Port());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Target);
    const auto start = std::chrono::steady_clock::now();
    httplib::Result r = c.Get(k.Target);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.WantStatus);
    EXPECT_EQ(r->body, k.WantBody);
    // Only a lower bound is checked, because scheduling can only lengthen the wait.
    EXPECT_GE(took, k.Least);
  }
}

// A client with many requests in flight over HTTP/1.1 keeps a connection
// open for each, and the forge serves each connection on a worker of its
// own until it closes. Every one is answered while the others stay open;
// were there fewer workers, the ones beyond would wait for another's
// keep-alive to run out (five seconds) and meet the clients' read time-out.
TEST(FakeForge, ServesManyConnectionsKeptOpenAtOnce) {
  constexpr size_t kOpen = 24;
  // The check runs at compile time, so raising kOpen past the forge's worker count breaks the
  // build instead of producing a flaky test.
  static_assert(kOpen <= FakeForge::kWorkers);
  FakeForge f;
  ASSERT_TRUE(f.Running());
  f.On("/a", {{.Body = "ok"}});
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (size_t i = 0; i < kOpen; ++i) {
    clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", f.Port()));
    clients.back()->set_keep_alive(true);
    // The 3-second read time-out is shorter than the five-second keep-alive, so a request left
    // waiting for a free worker fails with -1 instead of passing late.
    clients.back()->set_read_timeout(3, 0);
  }
  std::vector<int> statuses(kOpen, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kOpen; ++i) {
    // Each thread writes only its own slot of statuses, and every thread is joined before the
    // vector is read.
    threads.emplace_back([&clients, &statuses, i] {
      httplib::Result r = clients[i]->Get("/a");
      statuses[i] = r ? r->status : -1;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(statuses, std::vector<int>(kOpen, 200));
  EXPECT_EQ(f.Connections(), kOpen);
}

TEST(FakeForge, GeneratesHugeBodiesAndCountsWhatItSent) {
  for (const size_t offset : {size_t{0}, size_t{59}, size_t{60}, size_t{12345}}) {
    SCOPED_TRACE(offset);
    // BigBodyPart(offset, n) must equal the matching slice of BigBody, so a generated body can be
    // produced piece by piece at any offset.
    EXPECT_EQ(BigBodyPart(offset, 1000), BigBody(offset + 1000).substr(offset));
  }
  // The shared counter outlives the forge, so it is read only after the forge is destroyed at the
  // end of the block, when all sending is over.
  std::shared_ptr<const std::atomic<size_t>> sent;
  {
    FakeForge f;
    ASSERT_TRUE(f.Running());
    sent = f.BodyBytesSent();
    f.On("/made", {{.Generated = 300000}});
    // The reset route generates the same 300000-byte body but stops after 1000 bytes, so the
    // client's Get fails.
    f.On("/reset", {{.TruncateAfter = 1000, .Generated = 300000, .Reset = true}});
    httplib::Client c("127.0.0.1", f.Port());
    httplib::Result made = c.Get("/made");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->body, BigBody(300000));
    EXPECT_FALSE(c.Get("/reset"));
  }
  // 300000 bytes sent for "/made" plus the 1000 sent for "/reset" before the cut gives 301000.
  EXPECT_EQ(sent->load(), 301000u);
}

TEST(FakeForge, JSONHelpersWriteRecords) {
  gitea::Task t;
  t.ID = 7;
  t.Status = "success";
  t.RunStartedAt = base::Time::FromUnix(1714557600);
  gitea::TaskList list;
  // The decoders report success by returning a false value, hence the ASSERT_FALSE checks.
  ASSERT_FALSE(gitea::DecodeTaskList(TaskListJSON({t}), &list));
  ASSERT_EQ(list.WorkflowRuns.size(), 1u);
  EXPECT_EQ(list.WorkflowRuns[0].ID, 7);
  EXPECT_EQ(list.WorkflowRuns[0].RunStartedAt, t.RunStartedAt);
  // CreatedAt was never set on the task, so it must decode back as the zero time.
  EXPECT_TRUE(list.WorkflowRuns[0].CreatedAt.IsZero());

  gitea::Release r{"v1", "One", base::Time::FromUnix(1714557600, 0, 3600), {{"a.zip", 3, "u"}}};
  std::vector<gitea::Release> releases;
  ASSERT_FALSE(gitea::DecodeReleases(ReleasesJSON({r}), &releases));
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].TagName, "v1");
  EXPECT_EQ(releases[0].PublishedAt, r.PublishedAt);
  ASSERT_EQ(releases[0].Assets.size(), 1u);
  EXPECT_EQ(releases[0].Assets[0].Size, 3);
}

// The run routes in Gitea's shapes: paging as 1.25 pages, the moment moving
// on with the task list, and the refusals of older or stricter servers.
TEST(FakeForge, ServesGiteaRunRoutes) {
  // 60 runs with IDs 101 to 160 and numbers 1 to 60, each with one finished job 501 to 560; Done
  // with task 0 adds no task.
  std::vector<GiteaRun> many;
  for (int n = 1; n <= 60; ++n)
    many.push_back({100 + n, n, "run", {Done(500 + n, "b", "success", 0)}});
  // The second moment changes only run 160, whose job 560 is now running under task 9.
  std::vector<GiteaRun> later = many;
  later.back().Jobs = {Running(560, "b", 9)};
  FakeForge f;
  ServeGitea(f, "o", "r", {many, later}, Gitea::k1_25);
  ServeGitea(f, "o", "old", {many}, Gitea::k1_24);
  ServeGitea(f, "o", "strict", {many}, Gitea::k1_25OwnerOnly);
  httplib::Client c("127.0.0.1", f.Port());
  // The repository-wide lists answer a token only.
  c.set_default_headers({{"Authorization", "token t"}});
  const auto get = [&c](const std::string& target) {
    httplib::Result r = c.Get(target);
    // The parse is called without exceptions, so a body that is not JSON yields a discarded value;
    // a failed request gives status 0 and a null body.
    return r ? std::make_pair(r->status, nlohmann::json::parse(r->body, nullptr, false))
             : std::make_pair(0, nlohmann::json());
  };
  const std::string api = "/api/v1/repos/o/r/actions/";
  struct Case {
    std::string Target;
    size_t Rows;  // of "workflow_runs" or "jobs"
  };
  // Under 1.25 paging: no page returns all 60 rows; limit 0 means 30; limit 60 is capped at 50;
  // page 2 of 50 holds rows 51 to 60, so 10; no job is active in the first moment, so the
  // active-status filter finds 0.
  const Case cases[] = {
      {api + "runs", 60},
      {api + "runs?limit=0&page=1", 30},
      {api + "runs?limit=60&page=1", 50},
      {api + "runs?page=2&limit=50", 10},
      {api + "runs/160/jobs?limit=50&page=1", 1},
      {api + "jobs?status=completed&page=1&limit=5", 5},
      {api + "jobs?status=queued&status=waiting&status=in_progress&limit=50&page=1", 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Target);
    const auto [status, body] = get(k.Target);
    EXPECT_EQ(status, 200);
    const char* key = k.Target.find("/jobs") != std::string::npos ? "jobs" : "workflow_runs";
    EXPECT_EQ(body[key].size(), k.Rows);
  }
  // Runs are listed newest first, so run 160 (number 60) heads the page, and total_count counts
  // every run, not just the one-row page.
  auto [status, runs] = get(api + "runs?limit=1&page=1");
  EXPECT_EQ(runs["workflow_runs"][0]["id"], 160);
  EXPECT_EQ(runs["workflow_runs"][0]["run_number"], 60);
  EXPECT_EQ(runs["total_count"], 60);
  auto [jobsStatus, jobs] = get(api + "runs/160/jobs?limit=10&page=1");
  EXPECT_EQ(jobs["jobs"][0]["id"], 560);
  EXPECT_EQ(jobs["jobs"][0]["status"], "completed");
  // Job 560 has no task in the first moment, so its start is written as the epoch, and 1.25 never
  // fills the steps.
  EXPECT_EQ(jobs["jobs"][0]["started_at"], "1970-01-01T00:00:00Z");
  EXPECT_TRUE(jobs["jobs"][0]["steps"].is_null());
  // A route asked again in a moment begins the next.
  get(api + "tasks?limit=30&page=1");
  get(api + "tasks?limit=30&page=1");
  // The second request to the same tasks target moves the repository to its later moment, where
  // job 560 is running under task 9 on a runner.
  std::tie(jobsStatus, jobs) = get(api + "runs/160/jobs?limit=50&page=1");
  EXPECT_EQ(jobs["jobs"][0]["status"], "in_progress");
  EXPECT_EQ(jobs["jobs"][0]["runner_name"], "pi5-runner");

  // 1.24 has no run or job list routes, so its handler passes and the forge answers 404; the task
  // list still works.
  EXPECT_EQ(get("/api/v1/repos/o/old/actions/runs?limit=1&page=1").first, 404);
  EXPECT_EQ(get("/api/v1/repos/o/old/actions/runs/101/jobs?limit=1&page=1").first, 404);
  EXPECT_EQ(get("/api/v1/repos/o/old/actions/tasks?limit=1&page=1").first, 200);
  // The owner-only variant refuses the repository-wide lists with 403, yet a single run's jobs are
  // still served.
  const auto [denied, message] = get("/api/v1/repos/o/strict/actions/runs?limit=1&page=1");
  EXPECT_EQ(denied, 403);
  EXPECT_EQ(message["message"], "user should be the owner of the repo");
  EXPECT_EQ(get("/api/v1/repos/o/strict/actions/jobs?status=queued&page=1&limit=1").first, 403);
  EXPECT_EQ(get("/api/v1/repos/o/strict/actions/runs/101/jobs?limit=1&page=1").first, 200);
}

// Forgejo as its source answers: its version at both routes, Gitea 1.23's
// task list and web log route, and from 15 run routes of its own shapes,
// open to anonymous readers.
TEST(FakeForge, ServesForgejo) {
  // One run, ID 40 and number 7, with a finished job 81 whose only task is 12.
  const std::vector<GiteaRun> runs = {{40, 7, "fix", {Done(81, "lint", "success", 12)}}};
  FakeForge f;
  ServeGitea(f, "o", "eleven", {runs}, Gitea::kForgejo11);
  ServeGitea(f, "o", "fifteen", {runs}, Gitea::kForgejo15);
  httplib::Client c("127.0.0.1", f.Port());
  const auto get = [&c](const std::string& target) {
    httplib::Result r = c.Get(target);
    return r ? std::make_pair(r->status, nlohmann::json::parse(r->body, nullptr, false))
             : std::make_pair(0, nlohmann::json());
  };
  for (const char* route : {"/api/v1/version", "/api/forgejo/v1/version"}) {
    // Both version routes answer with the Forgejo 11 text, the version of the first repository
    // served.
    EXPECT_EQ(get(route).second["version"], "11.0.1+gitea-1.22.0");
  }
  for (const std::string repo : {"eleven", "fifteen"}) {
    SCOPED_TRACE(repo);
    const std::string api = "/api/v1/repos/o/" + repo + "/actions/";
    const auto [status, tasks] = get(api + "tasks?limit=30&page=1");
    EXPECT_EQ(status, 200);
    // Run links use the run number (7), not the ID, because neither Forgejo version links by ID.
    EXPECT_EQ(tasks["workflow_runs"][0]["url"], f.URL() + "/o/" + repo + "/actions/runs/7");
    EXPECT_EQ(c.Get("/o/" + repo + "/actions/runs/7/jobs/0/logs")->status, 200);
    // Forgejo has no job log API route and no repository-wide job list, so both fall through to
    // 404.
    EXPECT_EQ(get(api + "jobs/81/logs").first, 404);
    EXPECT_EQ(get(api + "jobs?status=waiting&limit=50&page=1").first, 404);
  }
  // Forgejo 11 has no run routes at all; only Forgejo 15 serves them.
  EXPECT_EQ(get("/api/v1/repos/o/eleven/actions/runs?limit=1&page=1").first, 404);
  EXPECT_EQ(get("/api/v1/repos/o/eleven/actions/runs/40").first, 404);
  const std::string api = "/api/v1/repos/o/fifteen/actions/runs";
  const auto [listed, list] = get(api + "?limit=1&page=1");
  EXPECT_EQ(listed, 200);
  EXPECT_EQ(list["workflow_runs"][0]["run_number"], 7);
  EXPECT_EQ(list["workflow_runs"][0]["status"], "success");
  // Forgejo's run rows carry no conclusion; status holds the run's aggregated word, here
  // "success".
  EXPECT_FALSE(list["workflow_runs"][0].contains("conclusion"));
  const auto [one, run] = get(api + "/40");
  EXPECT_EQ(run["index_in_repo"], 7);
  EXPECT_EQ(run["commit_sha"], runs[0].HeadSHA);
  const auto [some, jobs] = get(api + "/40/jobs");
  // A run's jobs come back as a bare array, and task_id is the latest task of a finished job, 12.
  ASSERT_TRUE(jobs.is_array());
  EXPECT_EQ(jobs[0]["task_id"], 12);
}

// Every list pages as utils.GetListOptions and db.FindAndCount do at each
// tag: a limit of 0 or less is 30, one above 50 is 50; no page (or one
// below 1) is every row up to 1.25 and page 1 from 1.26.
TEST(FakeForge, PagesListsAsEachVersionDoes) {
  // Every list holds 60 rows: r's tasks, runs and jobs, and m's run 200.
  std::vector<GiteaRun> runs;
  for (int n = 1; n <= 60; ++n) {
    // Each run has one job, with job IDs 501 to 560 and task IDs 901 to 960; the matrix run 200
    // gets 60 jobs of its own.
    runs.push_back({100 + n, n, "run", {Done(500 + n, "b", "success", 900 + n)}});
  }
  std::vector<GiteaJob> matrix;
  for (int i = 0; i < 60; ++i) matrix.push_back(Done(2000 + i, "m", "success", 3000 + i));
  struct Case {
    std::string Query;
    size_t Old, New;  // rows up to 1.25, and from 1.26
  };
  // For 1.25, a page that is missing, below 1 or not a number ("x" parses as 0) returns all 60
  // rows; with page 2, limit 0 becomes 30 (rows 31 to 60), and limit 70 becomes 50 (rows 51 to 60,
  // so 10); page 3 of 50 starts at row 100, so 0.
  const Case cases[] = {{"", 60, 30},
                        {"?limit=5", 60, 5},
                        {"?limit=0", 60, 30},
                        {"?limit=70", 60, 50},
                        {"?page=0&limit=5", 60, 5},
                        {"?page=-2&limit=5", 60, 5},
                        {"?page=x&limit=5", 60, 5},
                        {"?limit=0&page=2", 30, 30},
                        {"?limit=70&page=2", 10, 10},
                        {"?limit=50&page=3", 0, 0}};
  const std::pair<std::string, std::string> routes[] = {{"r/actions/tasks", "workflow_runs"},
                                                        {"r/actions/runs", "workflow_runs"},
                                                        {"r/actions/jobs", "jobs"},
                                                        {"m/actions/runs/200/jobs", "jobs"}};
  // 1.26 and 1.27 treat a missing or invalid page as page 1, which gives the New column.
  for (const Gitea v : {Gitea::k1_25, Gitea::k1_26, Gitea::k1_27}) {
    FakeForge f;
    ServeGitea(f, "o", "r", {runs}, v);
    ServeGitea(f, "o", "m", {{{200, 1, "matrix", matrix}}}, v);
    httplib::Client c("127.0.0.1", f.Port());
    c.set_default_headers({{"Authorization", "token t"}});
    for (const auto& [route, key] : routes) {
      for (const Case& k : cases) {
        const std::string target = "/api/v1/repos/o/" + route + k.Query;
        SCOPED_TRACE(GiteaVersionText(v) + " " + target);
        httplib::Result r = c.Get(target);
        ASSERT_TRUE(r);
        const nlohmann::json body = nlohmann::json::parse(r->body, nullptr, false);
        EXPECT_EQ(body[key].size(), v == Gitea::k1_25 ? k.Old : k.New);
        // total_count always counts the whole list of 60, whatever page is returned.
        EXPECT_EQ(body["total_count"], 60);
      }
    }
  }
}

TEST(FakeForge, ServesScenarioFromTheCommandLine) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The child process runs the forge binary on a sample scenario; the parent reads the address it
  // prints and then talks to it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child's stdout becomes the pipe's write end, so the first line the binary prints reaches
    // the parent.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(FORGE_BINARY, FORGE_BINARY, FORGE_DATA "/sample_scenario.json", nullptr);
    // _exit with 127 runs only if execl fails, and it skips the test framework's exit handling in
    // the forked copy.
    _exit(127);
  }
  // Closing the parent's copy of the write end lets fgets see end of file if the child dies
  // without printing.
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char first[200] = {};
  ASSERT_NE(fgets(first, sizeof first, lines), nullptr);
  std::string url(first);
  // A line without a trailing newline was cut at the buffer's 200 bytes or ended early.
  ASSERT_EQ(url.back(), '\n');
  url.pop_back();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

  httplib::Client c(url);
  httplib::Result r = c.Get("/api/v1/repos/alice/app/releases?limit=1&page=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  std::vector<gitea::Release> releases;
  EXPECT_FALSE(gitea::DecodeReleases(r->body, &releases));
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].TagName, "v1.0.0");
  r = c.Get("/alice/app/actions/runs/4/jobs/0/logs");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "step 1\nstep 2\nall good\n");
  // The scenario keeps the repository-wide lists to the owner, as 1.25 does;
  // other targets it does not list are missing.
  for (const char* list : {"/api/v1/repos/alice/app/actions/runs?limit=1&page=1",
                           "/api/v1/repos/alice/app/actions/jobs?status=queued&page=1&limit=50"}) {
    SCOPED_TRACE(list);
    r = c.Get(list);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(nlohmann::json::parse(r->body)["message"], "user should be the owner of the repo");
  }
  r = c.Get("/api/v1/repos/alice/app/actions/runs/9/jobs?limit=50&page=1");
  ASSERT_TRUE(r);
  // Run 9 is not in the scenario, so the request falls through to 404.
  EXPECT_EQ(r->status, 404);

  // The test expects a normal exit with status 0 after SIGTERM, so the binary has to handle the
  // signal and shut down.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // fclose also closes the pipe's read end that fdopen wrapped.
  fclose(lines);
}

}  // namespace
}  // namespace testing
