// The log command's API route by job ID: the built binary against a forge
// that serves the run routes of Gitea 1.25, where job and task IDs differ.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"

namespace {

using testing::Done;
using testing::GiteaJob;
using testing::Gitea;
using testing::Runhound;
using testing::RunResult;
using testing::Sorted;
using testing::SortedFirst;

const std::string kAPI = "/api/v1/repos/hound/app/actions/";
const std::string kTasks = kAPI + "tasks?limit=50&page=1";
// Asked beside the first page, as the log reads up to 100 tasks.
const std::string kTasks2 = kAPI + "tasks?limit=50&page=2";
const std::string kRuns = kAPI + "runs?limit=50&page=1";
// Asked beside the task list: it tells where the run's ID is found.
const std::string kVersion = "/api/v1/version";
const std::string kJobs = kAPI + "runs/40/jobs?limit=50&page=1";
std::string apiLog(int id) { return kAPI + "jobs/" + std::to_string(id) + "/logs"; }
std::string webLog(int index) {
  return "/hound/app/actions/runs/7/jobs/" + std::to_string(index) + "/logs";
}

// Answers these targets so, before the scripted Gitea served after it.
void failing(testing::FakeForge& f, std::map<std::string, testing::Answer> answers) {
  f.Serve([answers](const testing::Request& req) -> std::optional<testing::Answer> {
    const auto it = answers.find(req.Target);
    if (it == answers.end()) return std::nullopt;
    return it->second;
  });
}

// Each case serves run 7 as a single run and runs "log app 7 --job N" with a token. The --job
// index picks a job from the run's job list, and that job's ID, not its task's ID, names the API
// log route. When no job ID can be had, the web route by index is used instead.
TEST(LogJob, WithATokenTheAPIRouteIsAskedByTheTasksJobID) {
  // Done takes the job ID first and the task ID last: here job 90 ran as task 77.
  GiteaJob rerun = Done(90, "build", "success", 77);
  // An earlier failed attempt, task 75, is put before task 77. The expected output still names
  // task 77, so the log is not simply taken from the first entry of the job's tasks.
  rerun.Tasks.insert(rerun.Tasks.begin(), {75, "failure"});
  struct Case {
    std::string Name;
    std::vector<GiteaJob> Jobs;  // of run 7, ID 40
    Gitea Routes;
    std::string Job;  // the --job index
    std::string Want;
    std::vector<std::string> Targets;
  };
  // In the second case, index 0 is job 70, whose task 72 is also job 72's ID. The route must be
  // apiLog(70), and the log must name task 72.
  const Case cases[] = {
      {"a skipped job counts among the run's jobs",
       {Done(81, "lint", "success", 70), Done(82, "docs", "skipped", 0),
        Done(83, "test", "failure", 71)},
       Gitea::k1_25,
       "2",
       "log of test, task 71\n",
       {kTasks, kTasks2, kVersion, kRuns, kJobs, apiLog(83)}},
      {"the task's ID is another job's",
       {Done(70, "a", "success", 72), Done(71, "b", "skipped", 0), Done(72, "c", "success", 73)},
       Gitea::k1_25,
       "0",
       "log of a, task 72\n",
       {kTasks, kTasks2, kVersion, kRuns, kJobs, apiLog(70)}},
      {"a re-run: the latest attempt's log",
       {rerun},
       Gitea::k1_25,
       "0",
       "log of build, task 77\n",
       {kTasks, kTasks2, kVersion, kRuns, kJobs, apiLog(90)}},
      {"run list refused: no job ID for the API route, so the web route",
       {Done(81, "lint", "success", 70), Done(83, "test", "failure", 71)},
       Gitea::k1_25OwnerOnly,
       "1",
       "log of test, task 71\n",
       {kTasks, kTasks2, kVersion, kRuns, webLog(1)}},
      {"1.24: no run routes, so no job ID: the web route",
       {Done(81, "lint", "success", 70), Done(83, "test", "failure", 71)},
       Gitea::k1_24,
       "1",
       "log of test, task 71\n",
       {kTasks, kTasks2, kVersion, webLog(1)}},
      {"1.26: the run's ID from the task's address, not from the run list",
       {Done(81, "lint", "success", 70), Done(83, "test", "failure", 71)},
       Gitea::k1_26,
       "1",
       "log of test, task 71\n",
       {kTasks, kTasks2, kVersion, kJobs, apiLog(83)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::FakeForge f;
    // One run with ID 40 and number 7 holds the case's jobs; c.Routes sets which run routes this
    // forge answers.
    testing::ServeGitea(f, "hound", "app", {{{40, 7, "title", c.Jobs}}}, c.Routes);
    Runhound rh;
    // The token "secret" is what lets the API log route be asked at all.
    rh.ConfigFor(f.URL(), "secret");
    const RunResult r = rh.Run({"log", "app", "7", "--job", c.Job});
    EXPECT_EQ(r.Out, c.Want);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
    // The first three requests (both task pages and the version) go out together, so their order
    // is not compared. The rest must match in order, including which log route was asked.
    EXPECT_EQ(SortedFirst(f.Targets(), 3), SortedFirst(c.Targets, 3));
  }
}

// Here the task list alone cannot settle the log. Each case must reach its job through a route
// keyed by the job ID, and the output shows which task's file came back.
TEST(LogJob, JobsOfOneNameEachGiveTheirOwnLog) {
  // Two jobs named "test": job 81 ran as task 72, job 82 as task 71. The
  // task list cannot tell whose each task is; the routes keyed by the job
  // can, and name the task in the file they give.
  const std::vector<GiteaJob> twins = {Done(80, "lint", "success", 70),
                                       Done(81, "test", "failure", 72),
                                       Done(82, "test", "success", 71)};
  struct Case {
    std::string Name;
    Gitea Version;
    std::string Token;
    std::string Job;
    std::string Want;
    std::vector<std::string> Targets;
  };
  // With 1.25, --job 2 is job 82 with task 71. With 1.26, --job 1 is job 81 with task 72. The
  // indices differ so that each version is checked against a different twin.
  const Case cases[] = {
      {"1.25, the API route by job ID",
       Gitea::k1_25,
       "secret",
       "2",
       "log of test, task 71\n",
       {kTasks, kTasks2, kVersion, kRuns, kJobs, apiLog(82)}},
      {"1.26, the API route by job ID",
       Gitea::k1_26,
       "secret",
       "1",
       "log of test, task 72\n",
       {kTasks, kTasks2, kVersion, kJobs, apiLog(81)}},
      {"1.26 without a token, the web route by job ID",
       Gitea::k1_26,
       "",
       "2",
       "log of test, task 71\n",
       {kTasks, kTasks2, kVersion, kJobs, "/hound/app/actions/runs/40/jobs/82/logs"}},
  };
  // This loop has the same shape as the one above, but the version and the token vary per case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::FakeForge f;
    testing::ServeGitea(f, "hound", "app", {{{40, 7, "title", twins}}}, c.Version);
    Runhound rh;
    rh.ConfigFor(f.URL(), c.Token);
    const RunResult r = rh.Run({"log", "app", "7", "--job", c.Job});
    EXPECT_EQ(r.Out, c.Want);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(SortedFirst(f.Targets(), 3), SortedFirst(c.Targets, 3));
  }
}

TEST(LogJob, JobOfATwinNameThatNoRouteTellsFailsWithoutTheStore) {
  // Both routes fail: the store keeps logs by task, and which of the two
  // tasks of that name is this job's nothing said.
  testing::FakeForge f;
  // The 1.26 web route is keyed by run ID 40 and job ID 82, not by run number 7 and job index 1.
  const std::string web = "/hound/app/actions/runs/40/jobs/82/logs";
  // These failures are registered before ServeGitea, so they answer both log routes ahead of the
  // scripted ones. The API route gets a 500 and the web route gets a 502 HTML page.
  failing(f,
          {{apiLog(82), testing::GiteaError(500, "database is locked")},
           {web, {.Status = 502, .ContentType = "text/html", .Body = "<html>bad gateway</html>"}}});
  testing::ServeGitea(
      f, "hound", "app",
      {{{40, 7, "title", {Done(81, "test", "failure", 72), Done(82, "test", "success", 71)}}}},
      Gitea::k1_26);
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret");
  // Index 1 is job 82 (task 71), which shares the name "test" with job 81 (task 72). The command
  // fails with status 1 instead of picking either task.
  const RunResult r = rh.Run({"log", "app", "7", "--job", "1"});
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "runhound: job 1 of run 7 has the name \"test\" of another job of the run, and no log "
            "route named its task: the log store keeps logs by task alone\n");
  EXPECT_EQ(r.Status, 1);
}

TEST(LogJob, RunOnALaterPageOfTheRunListIsFound) {
  std::vector<testing::GiteaRun> runs;
  // Run n gets ID 100+n and one job 500+n with task 0. Only run 7 has its job replaced, so only
  // its log names task 31.
  for (int n = 1; n <= 60; ++n)
    runs.push_back({100 + n, n, "run", {Done(500 + n, "build", "success", 0)}});
  // runs[6] is the run with n = 7.
  runs[6].Jobs = {Done(507, "build", "success", 31)};  // run 7, ID 107
  testing::FakeForge f;
  testing::ServeGitea(f, "hound", "app", {runs}, Gitea::k1_25);
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret");
  // Without --job, the command takes job 0, the run's only job.
  const RunResult r = rh.Run({"log", "app", "7"});
  EXPECT_EQ(r.Out, "log of build, task 31\n");
  EXPECT_EQ(r.Status, 0);
  // Both run-list pages are asked before the jobs of ID 107 and the API log of job 507.
  EXPECT_EQ(SortedFirst(f.Targets(), 3),
            SortedFirst({kTasks, kTasks2, kVersion, kRuns, kAPI + "runs?limit=50&page=2",
                         kAPI + "runs/107/jobs?limit=50&page=1", apiLog(507)},
                        3));
}

TEST(LogJob, JobOnALaterPageOfTheRunsJobsIsFound) {
  // Run 7 (ID 40) is a matrix of 60 jobs; the run routes give 50 a page.
  std::vector<GiteaJob> matrix;
  // Job i has ID 1000+i and task 5000+i. --job 55 is therefore job 1055, the sixth entry of the
  // second jobs page, and its log names task 5055.
  for (int i = 0; i < 60; ++i) {
    matrix.push_back(Done(1000 + i, "matrix-" + std::to_string(i), "success", 5000 + i));
  }
  struct Case {
    Gitea Version;
    std::string Token;
  };
  // The cases are 1.25, 1.26 and 1.27 with a token, and 1.26 anonymous, which reaches the job
  // through the web route.
  for (const Case& c : {Case{Gitea::k1_25, "secret"}, Case{Gitea::k1_26, "secret"},
                        Case{Gitea::k1_26, ""}, Case{Gitea::k1_27, "secret"}}) {
    // The trace label carries the version text, plus ", anonymous" when the token is empty.
    SCOPED_TRACE(testing::GiteaVersionText(c.Version) + (c.Token.empty() ? ", anonymous" : ""));
    testing::FakeForge f;
    testing::ServeGitea(f, "hound", "app", {{{40, 7, "matrix", matrix}}}, c.Version);
    Runhound rh;
    rh.ConfigFor(f.URL(), c.Token);
    const RunResult r = rh.Run({"log", "app", "7", "--job", "55"});
    EXPECT_EQ(r.Out, "log of matrix-55, task 5055\n");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
  }
}

// A 500 from the run list differs from the refusal in the owner-only case above. It does not fall
// back to the web route: the command ends with status 1.
TEST(LogJob, OtherFailureOfTheRunListEndsTheCommand) {
  testing::FakeForge f;
  // Only the first run-list page fails; every other target falls through to the scripted Gitea.
  failing(f, {{kRuns, {.Status = 500, .ContentType = "text/plain", .Body = "database is locked"}}});
  testing::ServeGitea(f, "hound", "app", {{{40, 7, "title", {Done(81, "lint", "success", 70)}}}},
                      Gitea::k1_25);
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret");
  const RunResult r = rh.Run({"log", "app", "7"});
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "runhound: run list of hound/app: gitea answered 500 Internal Server Error: database "
            "is locked\n");
  EXPECT_EQ(r.Status, 1);
  // The whole sorted target list is compared. Nothing after the run list is asked, neither the
  // run's jobs nor any log route.
  EXPECT_EQ(Sorted(f.Targets()), Sorted({kTasks, kTasks2, kVersion, kRuns}));
}

}  // namespace
