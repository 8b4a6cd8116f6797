// The built binary's wait and wait-quiet commands against the loopback forge.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/tasks.h"

namespace {

using testing::Answer;
using testing::FakeForge;
using testing::RunResult;
using testing::Sorted;
using testing::Runhound;

gitea::Task task(int64_t id, int64_t run, std::string name, std::string status) {
  return testing::MakeTask(id, run, std::move(name), std::move(status), "main");
}

Answer tasks(const std::vector<gitea::Task>& list) { return {.Body = testing::TaskListJSON(list)}; }

// The task-list route of repo under the test owner, with the given limit.
std::string route(const std::string& repo, int limit) {
  return "/api/v1/repos/hound/" + repo + "/actions/tasks?limit=" + std::to_string(limit) +
         "&page=1";
}

// The run routes wait and wait-quiet ask with a token, beside the task list
// once the version is known (in the first poll, after it). A forge that
// does not serve them answers 404, as Gitea before 1.25 does, and each is
// then asked once per repository and never again. Without a token none is
// asked: Gitea gives the lists to token holders only.
std::string runsRoute(const std::string& repo, int limit) {
  return "/api/v1/repos/hound/" + repo + "/actions/runs?limit=" + std::to_string(limit) + "&page=1";
}
std::string pendingRoute(const std::string& repo) {
  return "/api/v1/repos/hound/" + repo +
         "/actions/jobs?status=queued&status=waiting&status=in_progress&limit=50&page=1";
}

const std::string kStillActive7 = "runhound: run #7 still active (2 jobs), waiting...\n";

TEST(WaitCli, FinishedRunPrintsJobsAndVerdict) {
  struct Case {
    std::string Name;
    std::vector<Answer> Answers;
    std::string WantOut;
    std::string WantErr;
    int WantStatus;
  };
  const Answer running = tasks({task(12, 7, "build", "running"), task(11, 7, "lint", "success"),
                                task(10, 6, "build", "failure")});
  const std::string jobs =
      "run 7  build              success\n"
      "run 7  lint               success\n";
  const Case cases[] = {
      {"green at once",
       {tasks({task(12, 7, "build-and-test-everything", "success"), task(11, 7, "lint", "skipped"),
               task(10, 6, "build", "failure")})},
       "run 7  build-and-test-everything success\n"
       "run 7  lint               skipped\n",
       "runhound: run finished green\n",
       0},
      {"green after two polls",
       {running, running, tasks({task(12, 7, "build", "success"), task(11, 7, "lint", "success")})},
       jobs,
       kStillActive7 + kStillActive7 + "runhound: run finished green\n",
       0},
      {"red after one poll",
       {running, tasks({task(12, 7, "build", "failure"), task(11, 7, "lint", "success")})},
       "run 7  build              failure\n"
       "run 7  lint               success\n",
       kStillActive7 + "runhound: run finished RED\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge f;
    ASSERT_TRUE(f.Running());
    f.On(route("myrepo", 30), c.Answers);
    Runhound rh;
    rh.ConfigFor(f.URL());
    const RunResult r = rh.Run({"wait", "myrepo", "--interval", "5ms"});
    EXPECT_EQ(r.Out, c.WantOut);
    EXPECT_EQ(r.Err, c.WantErr);
    EXPECT_EQ(r.Status, c.WantStatus);
    EXPECT_EQ(f.Asked(route("myrepo", 30)), c.Answers.size());
    // A poll has three requests in flight at most; the polls share their
    // connections.
    EXPECT_LE(f.Connections(), 3u);
  }
}

TEST(WaitCli, JobLinesShowServerControlsVisibly) {
  FakeForge f;
  f.On(route("myrepo", 30), {tasks({task(12, 7, "build\r\nrun 7  deploy", "success"),
                                    task(11, 7, "lint\x1b]0;t\x07", "failure\u009b")})});
  Runhound rh;
  rh.ConfigFor(f.URL());
  const RunResult r = rh.Run({"wait", "myrepo"});
  EXPECT_EQ(r.Out,
            "run 7  build^M^Jrun 7  deploy success\n"
            "run 7  lint^[]0;t^G       failure^[[\n");
  EXPECT_EQ(r.Err, "runhound: run finished RED\n");
  EXPECT_EQ(r.Status, 2);
}

TEST(WaitCli, JobLinesCannotForgeALine) {
  FakeForge f;
  f.On(route("myrepo", 30),
       {tasks({task(12, 7, "lint\u2028runhound: run finished green", "failure"),
               task(11, 7, "\u202ebuild", "success\u2029")})});
  Runhound rh;
  rh.ConfigFor(f.URL());
  const RunResult r = rh.Run({"wait", "myrepo"});
  EXPECT_EQ(r.Out,
            "run 7  lint\\u2028runhound: run finished green failure\n"
            "run 7  \\u202ebuild        success\\u2029\n");
  EXPECT_EQ(r.Err, "runhound: run finished RED\n");
  EXPECT_EQ(r.Status, 2);
}

TEST(WaitCli, TimeoutZeroPollsOnceAndEndsWithStatus3) {
  FakeForge f;
  f.On(route("myrepo", 30),
       {tasks({task(12, 7, "build", "running"), task(11, 7, "lint", "waiting")})});
  Runhound rh;
  rh.ConfigFor(f.URL());
  // An hour's interval: a sleep would run into the harness's time limit.
  const RunResult r = rh.Run({"wait", "--timeout", "0", "myrepo", "--interval=1h"}, 20);
  EXPECT_EQ(r.Out,
            "run 7  build              running\n"
            "run 7  lint               waiting\n");
  EXPECT_EQ(r.Err, kStillActive7 + "runhound: timeout — run still active\n");
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(Sorted(f.Targets()), Sorted({route("myrepo", 30), "/api/v1/version"}));
}

TEST(WaitCli, BudgetRunsOutAfterSeveralPolls) {
  FakeForge f;
  f.On(route("myrepo", 30),
       {tasks({task(12, 7, "build", "blocked"), task(11, 7, "lint", "success")})});
  Runhound rh;
  rh.ConfigFor(f.URL());
  // A second poll starts 2s into a budget of 4s, and a third would end past
  // it: exactly two polls, however slow the machine, as long as the two
  // take less than the 2s the second has left.
  const RunResult r = rh.Run({"wait", "myrepo", "--interval", "2s", "--timeout", "4s"}, 30);
  EXPECT_EQ(r.Status, 3);
  EXPECT_EQ(r.Out,
            "run 7  build              blocked\n"
            "run 7  lint               success\n");
  // Every poll, the last one included, says the run is still active.
  const size_t polls = f.Asked(route("myrepo", 30));
  EXPECT_EQ(f.Asked("/api/v1/version"), 1u);
  EXPECT_EQ(f.Asked(runsRoute("myrepo", 1)), 0u);
  EXPECT_EQ(polls, 2u);
  std::string want;
  for (size_t i = 0; i < polls; ++i) want += kStillActive7;
  EXPECT_EQ(r.Err, want + "runhound: timeout — run still active\n");
  EXPECT_LE(f.Connections(), 3u);
}

// No request runs past the budget: one the budget cuts short ends the wait
// as a spent budget does, with no job lines, as no poll finished. Before
// any poll answered, nothing is said of the run: nothing was heard of it.
TEST(WaitCli, BudgetCutsASilentRequestShort) {
  const Answer silent{.Body = testing::TaskListJSON({task(12, 7, "build", "running")}),
                      .Delay = std::chrono::milliseconds(120000)};
  const Answer running = tasks({task(12, 7, "build", "running"), task(11, 7, "lint", "success")});
  struct Case {
    std::string Name;
    std::vector<Answer> Tasks;
    std::vector<Answer> Runs;  // the run route; none: 404
    std::string WantErr;
  };
  const Case cases[] = {
      {"the first task list", {silent}, {}, "runhound: timeout — no answer from gitea within 3s\n"},
      {"a later task list",
       {running, silent},
       {},
       kStillActive7 + "runhound: timeout — run still active\n"},
      {"the run route",
       {running},
       {silent},
       "runhound: timeout — no answer from gitea within 3s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge f;
    f.On(route("myrepo", 30), c.Tasks);
    if (!c.Runs.empty()) f.On(runsRoute("myrepo", 1), c.Runs);
    Runhound rh;
    // Only a token is asked the run route.
    rh.ConfigFor(f.URL(), c.Runs.empty() ? "" : "secret");
    const RunResult r = rh.Run({"wait", "myrepo", "--timeout", "3s", "--interval", "5ms"}, 30);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.WantErr);
    EXPECT_EQ(r.Status, 3);
  }
}

// With --commit, as without: a budget cut before any poll answered says
// that no answer came, and one after a poll found no run says that.
TEST(WaitCli, CommitBudgetCutSaysWhatWasHeard) {
  const std::string sha = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";
  const Answer silent{.Body = testing::TaskListJSON({}),
                      .Delay = std::chrono::milliseconds(120000)};
  struct Case {
    std::string Name;
    std::vector<Answer> Tasks;
    std::string WantErr;
  };
  const Case cases[] = {
      {"the first poll", {silent}, "runhound: timeout — no answer from gitea within 3s\n"},
      {"a later poll",
       {tasks({}), silent},
       "runhound: no run for commit " + sha + " yet, waiting...\n" +
           "runhound: timeout — no run for commit " + sha + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge f;
    f.On(route("myrepo", 30), c.Tasks);
    f.On("/api/v1/repos/hound/myrepo/commits/" + sha + "/statuses?limit=50&page=1",
         {{.Body = "[]"}});
    Runhound rh;
    rh.ConfigFor(f.URL());
    const RunResult r =
        rh.Run({"wait", "myrepo", "--commit", sha, "--timeout", "3s", "--interval", "5ms"}, 30);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.WantErr);
    EXPECT_EQ(r.Status, 3);
  }
}

// A budget of 0 still makes one poll, which a forge that takes a moment
// answers (TimeoutZeroLetsItsOnePollFinish: its requests are not cut).
TEST(WaitCli, TimeoutZeroGivesEachRequestASecond) {
  FakeForge f;
  f.On(route("myrepo", 30), {{.Body = testing::TaskListJSON({task(12, 7, "build", "running")}),
                              .Delay = std::chrono::milliseconds(200)}});
  f.On(runsRoute("myrepo", 1), {{.Status = 404, .Delay = std::chrono::milliseconds(200)}});
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret");
  const RunResult r = rh.Run({"wait", "myrepo", "--timeout", "0"}, 30);
  EXPECT_EQ(r.Out, "run 7  build              running\n");
  EXPECT_EQ(r.Err,
            "runhound: run #7 still active (1 jobs), waiting...\n"
            "runhound: timeout — run still active\n");
  EXPECT_EQ(r.Status, 3);
}

// --timeout 0 promises one poll, and a forge slower than the one second a
// spent budget would leave a request still gives it: the verdict is the
// answer's, never a time-out about a run that was not heard of.
TEST(WaitCli, TimeoutZeroLetsItsOnePollFinish) {
  const auto slow = [](std::string body) {
    return Answer{.Body = std::move(body), .Delay = std::chrono::milliseconds(1500)};
  };
  const std::string sha = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";
  gitea::Task green = task(12, 7, "build", "success");
  green.HeadSHA = sha;
  struct Case {
    std::vector<std::string> Args;
    std::string WantOut;
    std::string WantErr;
  };
  const Case cases[] = {
      {{"wait", "myrepo", "--timeout", "0"},
       "run 7  build              success\n",
       "runhound: run finished green\n"},
      {{"wait", "myrepo", "--commit", sha, "--timeout", "0"},
       "run 7  build              success\n",
       "runhound: run finished green\n"},
      {{"wait-quiet", "--timeout", "0", "--max-active", "0"}, "runner quiet — safe to push\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[2]);
    FakeForge f;
    f.On(route("myrepo", 30), {slow(testing::TaskListJSON({green}))});
    f.On(route("myrepo", 10), {slow(testing::TaskListJSON({green}))});
    f.On("/api/v1/repos/hound/myrepo/commits/" + sha + "/statuses?limit=50&page=1", {slow("[]")});
    Runhound rh;
    rh.ConfigFor(f.URL(), "", {"myrepo"});
    const RunResult r = rh.Run(c.Args, 30);
    EXPECT_EQ(r.Out, c.WantOut);
    EXPECT_EQ(r.Err, c.WantErr);
    EXPECT_EQ(r.Status, 0);
  }
}

TEST(WaitCli, FailuresEndTheWaitWithStatus1) {
  struct Case {
    std::string Name;
    std::vector<Answer> Answers;
    std::string WantErr;
  };
  const Answer running = tasks({task(12, 7, "build", "running"), task(11, 7, "lint", "success")});
  const Case cases[] = {
      {"no runs", {tasks({})}, "runhound: repo has no Actions runs\n"},
      {"server failure in the middle",
       {running,
        running,
        {.Status = 500, .ContentType = "text/plain", .Body = "  database is locked\n"}},
       kStillActive7 + kStillActive7 +
           "runhound: gitea answered 500 Internal Server Error: database is locked\n"},
      {"no runs any more in the middle",
       {running, tasks({})},
       kStillActive7 + "runhound: repo has no Actions runs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge f;
    f.On(route("myrepo", 30), c.Answers);
    Runhound rh;
    rh.ConfigFor(f.URL());
    const RunResult r = rh.Run({"wait", "myrepo", "--interval", "5ms"});
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.WantErr);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(f.Asked(route("myrepo", 30)), c.Answers.size());
    EXPECT_EQ(f.Asked(runsRoute("myrepo", 1)), 0u);
  }
}

// A gateway's 502, 503 and 504 while the forge behind it restarts are
// retried at the next poll, three in a row at most, once a poll answered;
// the fourth in a row, or one in the first poll, ends the wait as today.
TEST(WaitCli, GatewayFailuresAfterAnAnswerAreRetried) {
  const Answer running = tasks({task(12, 7, "build", "running"), task(11, 7, "lint", "success")});
  const Answer green = tasks({task(12, 7, "build", "success"), task(11, 7, "lint", "success")});
  const auto gateway = [](int status) {
    return Answer{.Status = status, .ContentType = "text/plain", .Body = "upstream away\n"};
  };
  const auto retry = [](std::string status) {
    return "runhound: gitea unreachable (gitea answered " + status +
           ": upstream away), retrying...\n";
  };
  const std::string retries =
      retry("502 Bad Gateway") + retry("503 Service Unavailable") + retry("504 Gateway Timeout");
  struct Case {
    std::string Name;
    std::vector<Answer> Answers;
    std::string WantErr;
    int WantStatus;
  };
  const Case cases[] = {
      {"three in a row, then the verdict",
       {running, gateway(502), gateway(503), gateway(504), green},
       kStillActive7 + retries + "runhound: run finished green\n",
       0},
      {"a fourth in a row",
       {running, gateway(502), gateway(503), gateway(504), gateway(502), green},
       kStillActive7 + retries + "runhound: gitea answered 502 Bad Gateway: upstream away\n",
       1},
      {"in the first poll",
       {gateway(503), green},
       "runhound: gitea answered 503 Service Unavailable: upstream away\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge f;
    f.On(route("myrepo", 30), c.Answers);
    Runhound rh;
    rh.ConfigFor(f.URL());
    const RunResult r = rh.Run({"wait", "myrepo", "--interval", "5ms"});
    EXPECT_EQ(r.Out, c.WantStatus == 0 ? "run 7  build              success\n"
                                         "run 7  lint               success\n"
                                       : "");
    EXPECT_EQ(r.Err, c.WantErr);
    EXPECT_EQ(r.Status, c.WantStatus);
    EXPECT_EQ(f.Asked(route("myrepo", 30)), c.Answers.size() - (c.WantStatus == 0 ? 0 : 1));
  }
}

// A forge that is not there at the first poll (a wrong address, a forge
// that is down) ends the wait at once.
TEST(WaitCli, ForgeDownAtTheFirstPollEndsAtOnce) {
  FakeForge f;
  const std::string url = f.URL();
  f.Stop();
  Runhound rh;
  rh.ConfigFor(url);
  const RunResult r = rh.Run({"wait", "myrepo", "--interval", "5ms"});
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(r.Err.starts_with("runhound: Get \"" + url + "/api/v1/")) << r.Err;
  EXPECT_EQ(r.Err.find("retrying"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Status, 1);
}

// Started with standard descriptors closed, the command must not write its
// lines into whatever file or socket takes their numbers: the connection to
// the forge, above all. Each closed one is the null device instead.
TEST(WaitCli, ClosedStandardDescriptorsNeverReachTheConnection) {
  struct Case {
    std::string Closing;  // redirections of the shell that starts the binary
    bool OutOpen;
    bool ErrOpen;
  };
  const Case cases[] = {
      {"<&- >&- 2>&-", false, false},
      {">&- 2>&-", false, false},
      {"2>&-", true, false},
      {">&-", false, true},
  };
  const Answer running = tasks({task(12, 7, "build", "running"), task(11, 7, "lint", "success")});
  const Answer green = tasks({task(12, 7, "build", "success"), task(11, 7, "lint", "success")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Closing);
    FakeForge f;
    f.On(route("myrepo", 30), {running, running, green});
    Runhound rh;
    rh.ConfigFor(f.URL());
    const RunResult r = rh.RunVia({"/bin/sh", "-c", "exec \"$@\" " + c.Closing, "sh"},
                                  {"wait", "myrepo", "--interval", "5ms"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(Sorted(f.Targets()), Sorted({route("myrepo", 30), "/api/v1/version",
                                           route("myrepo", 30), route("myrepo", 30)}));
    EXPECT_LE(f.Connections(), 3u);
    for (const testing::Request& req : f.Requests()) EXPECT_EQ(req.Method, "GET");
    // What is still open shows the output untouched.
    if (c.OutOpen) {
      EXPECT_EQ(r.Out, "run 7  build              success\nrun 7  lint               success\n");
    }
    if (c.ErrOpen) {
      EXPECT_EQ(r.Err, kStillActive7 + kStillActive7 + "runhound: run finished green\n");
    }
  }
}

TEST(WaitCli, NeedsExactlyOneRepo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"wait"}, {"wait", "a", "b"}, {"wait", "--interval", "5ms"}}) {
    SCOPED_TRACE(args.size());
    FakeForge f;
    Runhound rh;
    rh.ConfigFor(f.URL());
    const RunResult r = rh.Run(args);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "runhound: wait needs exactly one repo name\n");
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(f.Requests().empty());
  }
}

TEST(WaitCli, OptionErrorPrintsUsageWithStatus2) {
  FakeForge f;
  Runhound rh;
  rh.ConfigFor(f.URL());
  const RunResult r = rh.Run({"wait", "myrepo", "--timeout"});
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "flag needs an argument: -timeout\n"
            "Usage of wait:\n"
            "  -commit string\n"
            "    \twait for the runs of this commit (full or abbreviated SHA)\n"
            "  -fail-fast\n"
            "    \tend RED as soon as a job has failed\n"
            "  -interval duration\n"
            "    \tpoll interval (default 15s)\n"
            "  -json\n"
            "    \tprint the result as JSON\n"
            "  -pr int\n"
            "    \twait for the runs of this pull request's head commit\n"
            "  -timeout duration\n"
            "    \ttotal time budget (default 30m0s)\n");
  EXPECT_EQ(r.Status, 2);
  EXPECT_TRUE(f.Requests().empty());
}

// Status 2 means a red run or an option error: a script tells them apart
// by standard output, empty for an option error, with --json too.
TEST(WaitCli, Status2OfAnOptionErrorHasNoOutputUnlikeARedRun) {
  struct Case {
    std::vector<std::string> Args;
    bool WantOut;
  };
  const Case cases[] = {
      {{"wait", "myrepo", "--json", "--interval", "soon"}, false},
      {{"wait", "myrepo", "--json", "--no-such-option"}, false},
      {{"wait", "myrepo", "--json"}, true},
      {{"wait", "myrepo"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.back());
    FakeForge f;
    f.On(route("myrepo", 30), {tasks({task(12, 7, "build", "failure")})});
    Runhound rh;
    rh.ConfigFor(f.URL());
    const RunResult r = rh.Run(c.Args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(!r.Out.empty(), c.WantOut) << r.Out;
    if (c.WantOut) {
      EXPECT_EQ(r.Err, "runhound: run finished RED\n");
    } else {
      EXPECT_TRUE(f.Requests().empty());
    }
  }
}

// An interval of zero or less would poll the forge as fast as it answers
// (and the most negative one would never let the budget end): both
// commands refuse it before asking anything.
TEST(WaitCli, IntervalOfZeroOrLessIsAnOptionError) {
  struct Case {
    std::vector<std::string> Args;
    std::string Value;
    std::string Usage;
  };
  const std::string waitUsage =
      "Usage of wait:\n"
      "  -commit string\n"
      "    \twait for the runs of this commit (full or abbreviated SHA)\n"
      "  -fail-fast\n"
      "    \tend RED as soon as a job has failed\n"
      "  -interval duration\n"
      "    \tpoll interval (default 15s)\n"
      "  -json\n"
      "    \tprint the result as JSON\n"
      "  -pr int\n"
      "    \twait for the runs of this pull request's head commit\n"
      "  -timeout duration\n"
      "    \ttotal time budget (default 30m0s)\n";
  const std::string quietUsage =
      "Usage of wait-quiet:\n"
      "  -interval duration\n"
      "    \tpoll interval (default 20s)\n"
      "  -json\n"
      "    \tprint the result as JSON\n"
      "  -max-active int\n"
      "    \tmax simultaneously active builds (default 1)\n"
      "  -timeout duration\n"
      "    \ttotal time budget (default 30m0s)\n";
  const Case cases[] = {
      {{"wait", "myrepo", "--interval", "0"}, "0", waitUsage},
      {{"wait", "--interval=-5s", "myrepo", "--timeout", "1s"}, "-5s", waitUsage},
      {{"wait", "myrepo", "--interval", "-9223372036854775808ns", "--timeout", "1s"},
       "-9223372036854775808ns",
       waitUsage},
      {{"wait-quiet", "--interval", "0ms"}, "0ms", quietUsage},
      {{"wait-quiet", "--interval", "-1ns", "--timeout", "1s"}, "-1ns", quietUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    FakeForge f;
    f.On(route("myrepo", 30), {tasks({task(12, 7, "build", "running")})});
    f.On(route("repo-a", 10), {tasks({task(14, 12, "build", "running")})});
    Runhound rh;
    rh.ConfigFor(f.URL(), "", {"repo-a"});
    const RunResult r = rh.Run(c.Args, 20);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err,
              "invalid value \"" + c.Value + "\" for flag -interval: must be positive\n" + c.Usage);
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(f.Requests().empty());
  }
}

TEST(WaitQuietCli, UnreachableRepoIsWarnedAboutOnceAndCountsAsIdle) {
  FakeForge f;
  // "gone" has no route: the forge answers 404.
  f.On(route("repo-a", 10),
       {tasks({task(14, 12, "build", "running")}), tasks({task(14, 12, "build", "running")}),
        tasks({task(14, 12, "build", "success")})});
  f.On(route("repo-b", 10), {tasks({task(5, 4, "build", "failure")})});
  Runhound rh;
  rh.ConfigFor(f.URL(), "", {"repo-a", "gone", "repo-b"});
  const RunResult r = rh.Run({"wait-quiet", "--max-active", "0", "--interval", "5ms"});
  const std::string busy = "runhound: 1 active builds (max 0): repo-a#12(running)\n";
  EXPECT_EQ(r.Err,
            "runhound: warning: cannot check gone (not found (private repo without token in the "
            "config?))\n" +
                busy + busy);
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(f.Asked(route("gone", 10)), 3u);
  EXPECT_EQ(f.Asked(route("repo-b", 10)), 3u);
}

TEST(WaitQuietCli, ProgressAndWarningsShowControlsVisibly) {
  FakeForge f;
  f.On("/api/v1/repos/hound/repo%1B%5B2J/actions/tasks?limit=10&page=1",
       {tasks({task(14, 12, "build", "running")}), tasks({task(14, 12, "build", "success")})});
  f.On(route("gone", 10),
       {{.Status = 500, .ContentType = "text/plain", .Body = "\x1b[2Jdown\r\nrunhound: forged\n"}});
  Runhound rh;
  rh.Config("{\"url\": \"" + f.URL() +
            "\", \"owner\": \"hound\", \"heavy_repos\": [\"repo\\u001b[2J\", \"gone\"]}\n");
  const RunResult r = rh.Run({"wait-quiet", "--max-active", "0", "--interval", "5ms"});
  EXPECT_EQ(r.Err,
            "runhound: warning: cannot check gone (gitea answered 500 Internal Server Error: "
            "^[[2Jdown^M^Jrunhound: forged)\n"
            "runhound: 1 active builds (max 0): repo^[[2J#12(running)\n");
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Status, 0);
}

TEST(WaitQuietCli, PollThatCouldCheckNoRepoFails) {
  const std::string notFound = "not found (private repo without token in the config?)";
  const std::string refused = "gitea answered 401 Unauthorized: bad token";
  const std::string warnA404 = "runhound: warning: cannot check repo-a (" + notFound + ")\n";
  const std::string warnA401 = "runhound: warning: cannot check repo-a (" + refused + ")\n";
  const std::string warnB404 = "runhound: warning: cannot check repo-b (" + notFound + ")\n";
  const std::string failB404 =
      "runhound: no heavy repository could be checked (repo-b: " + notFound + ")\n";
  const Answer unauthorized = {.Status = 401, .ContentType = "text/plain", .Body = "bad token"};
  const Answer busy = tasks({task(14, 12, "build", "running")});
  struct Case {
    std::string Name;
    std::vector<std::string> Heavy;
    std::vector<Answer> RepoA;  // none: 404
    std::vector<Answer> RepoB;
    std::string WantErr;
  };
  const Case cases[] = {
      {"every repo missing", {"repo-a", "repo-b"}, {}, {}, warnA404 + warnB404 + failB404},
      {"the one repo refused",
       {"repo-a"},
       {unauthorized},
       {},
       warnA401 + "runhound: no heavy repository could be checked (repo-a: " + refused + ")\n"},
      {"the second poll reads nothing",
       {"repo-a", "repo-b"},
       {busy, unauthorized},
       {},
       warnB404 + "runhound: 1 active builds (max 0): repo-a#12(running)\n" + warnA401 + failB404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge f;
    if (!c.RepoA.empty()) f.On(route("repo-a", 10), c.RepoA);
    if (!c.RepoB.empty()) f.On(route("repo-b", 10), c.RepoB);
    Runhound rh;
    rh.ConfigFor(f.URL(), "", c.Heavy);
    const RunResult r = rh.Run({"wait-quiet", "--max-active", "0", "--interval", "5ms"});
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.WantErr);
    EXPECT_EQ(r.Status, 1);
  }
}

// Two silent heavy repositories cost the budget, not a minute each: the
// first request the budget cuts short ends the command.
TEST(WaitQuietCli, BudgetCutsASilentRequestShort) {
  const Answer silent{.Body = testing::TaskListJSON({}),
                      .Delay = std::chrono::milliseconds(120000)};
  FakeForge f;
  f.On(route("repo-a", 10), {silent});
  f.On(route("repo-b", 10), {silent});
  Runhound rh;
  rh.ConfigFor(f.URL(), "", {"repo-a", "repo-b"});
  const RunResult r = rh.Run({"wait-quiet", "--timeout", "1s"}, 30);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "runhound: timeout — no answer from gitea within 1s\n");
  EXPECT_EQ(r.Status, 3);
  // The first poll's lists went out together, and no poll came after.
  const std::vector<std::string> sent = Sorted(f.Targets());
  const std::vector<std::string> firstPoll =
      Sorted({route("repo-a", 10), pendingRoute("repo-a"), runsRoute("repo-a", 50),
              route("repo-b", 10), pendingRoute("repo-b"), runsRoute("repo-b", 50)});
  EXPECT_TRUE(std::includes(firstPoll.begin(), firstPoll.end(), sent.begin(), sent.end()));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), route("repo-a", 10)), 1);
}

TEST(WaitQuietCli, PollsOfAllReposShareOneConnection) {
  FakeForge f;
  f.On(route("repo-a", 10),
       {tasks({task(14, 12, "build", "running")}), tasks({task(14, 12, "build", "running")}),
        tasks({task(14, 12, "build", "success")})});
  f.On(route("repo-b", 10),
       {tasks({task(5, 4, "build", "waiting")}), tasks({task(5, 4, "build", "success")})});
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret", {"repo-a", "repo-b"});
  const RunResult r = rh.Run({"wait-quiet", "--interval", "5ms", "--max-active", "0"});
  EXPECT_EQ(r.Err,
            "runhound: 2 active builds (max 0): repo-a#12(running) repo-b#4(waiting)\n"
            "runhound: 1 active builds (max 0): repo-a#12(running)\n");
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(f.Asked(route("repo-a", 10)) + f.Asked(route("repo-b", 10)), 6u);
  EXPECT_EQ(f.Asked(pendingRoute("repo-a")), 1u);
  EXPECT_EQ(f.Asked(pendingRoute("repo-b")), 1u);
  // The run lists, refused, in the first poll only, beside the others once
  // the version and the token's user, asked beside the task lists, have
  // answered (a version that cannot be read asks no owner's list).
  EXPECT_EQ(f.Asked("/api/v1/version"), 1u);
  EXPECT_EQ(f.Asked("/api/v1/user"), 1u);
  EXPECT_EQ(f.Requests().size(), 12u);
  // Both repositories' lists at once, on connections kept from poll to poll.
  EXPECT_LE(f.Connections(), 6u);
}

TEST(WaitQuietCli, NoHeavyReposIsQuietAtOnce) {
  FakeForge f;
  Runhound rh;
  rh.ConfigFor(f.URL(), "", {});
  const RunResult r = rh.Run({"wait-quiet", "ignored", "words", "--interval", "1h"}, 20);
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(f.Requests().empty());
}

TEST(WaitQuietCli, BusyRunnerShowsActiveBuildsAndTimesOut) {
  FakeForge f;
  f.On(route("repo-a", 10),
       {tasks({task(14, 12, "build", "running"), task(13, 12, "test", "waiting"),
               task(12, 11, "build", "success")})});
  // repo-b's deploy is held back by needs: while its build runs: it counts.
  f.On(route("repo-b", 10),
       {tasks({task(6, 4, "deploy", "blocked"), task(5, 4, "build", "running")})});
  Runhound rh;
  rh.ConfigFor(f.URL(), "", {"repo-a", "repo-b"});
  const RunResult r = rh.Run({"wait-quiet", "--max-active", "2", "--timeout", "0"});
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "runhound: 4 active builds (max 2): repo-a#12(running) repo-a#12(waiting) "
            "repo-b#4(blocked) repo-b#4(running)\n"
            "runhound: timeout — runner still busy\n");
  EXPECT_EQ(r.Status, 3);
  // Anonymous: the task lists alone.
  EXPECT_EQ(Sorted(f.Targets()), Sorted({route("repo-a", 10), route("repo-b", 10)}));
}

TEST(WaitQuietCli, DefaultMaximumIsOne) {
  FakeForge f;
  f.On(route("repo-a", 10), {tasks({task(14, 12, "build", "running")})});
  Runhound rh;
  rh.ConfigFor(f.URL(), "", {"repo-a"});
  const RunResult r = rh.Run({"wait-quiet"});
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
}

}  // namespace
