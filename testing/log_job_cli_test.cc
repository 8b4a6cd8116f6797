// The log command's API route by job ID: the built binary against a forge
// that serves the run routes of Gitea 1.25, where job and task IDs differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"

namespace {

using forge::Done;
using forge::GiteaJob;
using forge::RunRoutes;
using testing_support::Runhound;
using testing_support::RunResult;

const std::string kAPI = "/api/v1/repos/hound/app/actions/";
const std::string kTasks = kAPI + "tasks?limit=100";
const std::string kRuns = kAPI + "runs?page=1&limit=50";
const std::string kJobs = kAPI + "runs/40/jobs?page=1&limit=50";
std::string apiLog(int id) { return kAPI + "jobs/" + std::to_string(id) + "/logs"; }
std::string webLog(int index) {
  return "/hound/app/actions/runs/7/jobs/" + std::to_string(index) + "/logs";
}

TEST(LogJob, WithATokenTheAPIRouteIsAskedByTheTasksJobID) {
  GiteaJob rerun = Done(90, "build", "success", 77);
  rerun.Tasks.insert(rerun.Tasks.begin(), {75, "failure"});
  struct Case {
    std::string Name;
    std::vector<GiteaJob> Jobs;  // of run 7, ID 40
    RunRoutes Routes;
    std::string Job;  // the --job index
    std::string Want;
    std::vector<std::string> Targets;
  };
  const Case cases[] = {
      {"a skipped job moves the IDs apart",
       {Done(81, "lint", "success", 70), Done(82, "docs", "skipped", 0),
        Done(83, "test", "failure", 71)},
       RunRoutes::kServed,
       "1",
       "log of test, task 71\n",
       {kTasks, kRuns, kJobs, apiLog(83)}},
      {"the task's ID is another job's",
       {Done(70, "a", "success", 72), Done(71, "b", "skipped", 0), Done(72, "c", "success", 73)},
       RunRoutes::kServed,
       "0",
       "log of a, task 72\n",
       {kTasks, kRuns, kJobs, apiLog(70)}},
      {"names repeat: the file name tells the jobs apart",
       {Done(90, "build", "success", 75), Done(91, "build", "success", 76)},
       RunRoutes::kServed,
       "1",
       "log of build, task 76\n",
       {kTasks, kRuns, kJobs, apiLog(90), apiLog(91)}},
      {"an earlier attempt: the route has only the latest, the web route follows",
       {rerun},
       RunRoutes::kServed,
       "0",
       "web log\n",
       {kTasks, kRuns, kJobs, apiLog(90), webLog(0)}},
      {"run list refused: the task ID is asked, as before",
       {Done(81, "lint", "success", 70), Done(82, "docs", "skipped", 0),
        Done(83, "test", "failure", 71)},
       RunRoutes::kOwnerOnly,
       "1",
       "web log\n",
       {kTasks, kRuns, apiLog(71), webLog(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge::FakeForge f;
    forge::ServeGitea(f, "hound", "app", {{{40, 7, "title", c.Jobs}}}, c.Routes);
    f.On(webLog(std::stoi(c.Job)), {{.ContentType = "text/plain", .Body = "web log\n"}});
    Runhound rh;
    rh.ConfigFor(f.URL(), "secret");
    const RunResult r = rh.Run({"log", "app", "7", "--job", c.Job});
    EXPECT_EQ(r.Out, c.Want);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(f.Targets(), c.Targets);
  }
}

TEST(LogJob, RunOnALaterPageOfTheRunListIsFound) {
  std::vector<forge::GiteaRun> runs;
  for (int n = 1; n <= 60; ++n)
    runs.push_back({100 + n, n, "run", {Done(500 + n, "build", "success", 0)}});
  runs[6].Jobs = {Done(507, "build", "success", 31)};  // run 7, ID 107
  forge::FakeForge f;
  forge::ServeGitea(f, "hound", "app", {runs}, RunRoutes::kServed);
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret");
  const RunResult r = rh.Run({"log", "app", "7"});
  EXPECT_EQ(r.Out, "log of build, task 31\n");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(f.Targets(),
            (std::vector<std::string>{kTasks, kRuns, kAPI + "runs?page=2&limit=50",
                                      kAPI + "runs/107/jobs?page=1&limit=50", apiLog(507)}));
}

TEST(LogJob, OtherFailureOfTheRunListEndsTheCommand) {
  forge::FakeForge f;
  forge::ServeGitea(f, "hound", "app", {{{40, 7, "title", {Done(81, "lint", "success", 70)}}}},
                    RunRoutes::kMissing);
  f.On(kRuns, {{.Status = 500, .ContentType = "text/plain", .Body = "database is locked"}});
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret");
  const RunResult r = rh.Run({"log", "app", "7"});
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "runhound: gitea answered 500 Internal Server Error: database is locked\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(f.Targets(), (std::vector<std::string>{kTasks, kRuns}));
}

}  // namespace
