// RunRoutes against the test forge's Gitea, and the wait loop on top of it
// with a fake clock.
#include "gitea/run_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "gitea/wait.h"
#include "testing/fake_clock.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"

namespace gitea {
namespace {

using forge::Done;
using forge::Held;
using forge::Queued;
using forge::Running;

// The prefix of every target the fake forge records for owner o and repository r.
const std::string kAPI = "/api/v1/repos/o/r/actions/";

// Renders each task as run number, name and status joined by colons, so a whole list compares as
// strings, in order.
std::vector<std::string> words(const std::vector<Task>& list) {
  std::vector<std::string> out;
  for (const Task& t : list)
    out.push_back(std::to_string(t.RunNumber) + ":" + t.Name + ":" + t.Status);
  return out;
}

// Run 31 (number 7) has build running on task 11 and deploy held with no task, so WithNewestRun
// puts deploy, as blocked, in front of the task list's two tasks.
TEST(RunRoutes, NewestRunComesFirstWithItsUntakenJobs) {
  forge::FakeForge f;
  forge::ServeGitea(f, "o", "r",
                    {{{30, 6, "old", {Done(60, "build", "success", 10)}},
                      {31, 7, "new", {Running(70, "build", 11), Held(71, "deploy")}}}},
                    forge::RunRoutes::kServed);
  const Client client = Client::New(f.URL(), "o", "t");
  RunRoutes routes(client);
  Result<std::vector<Task>> tasks = client.Tasks("r", 30);
  ASSERT_FALSE(tasks.Err) << tasks.Err.Message();
  auto [merged, err] = routes.WithNewestRun("r", tasks.Value);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(words(merged),
            (std::vector<std::string>{"7:deploy:blocked", "7:build:running", "6:build:success"}));
  // Three requests: the task list, the newest run alone (limit 1), then that run's jobs.
  EXPECT_EQ(f.Targets(),
            (std::vector<std::string>{kAPI + "tasks?limit=30", kAPI + "runs?page=1&limit=1",
                                      kAPI + "runs/31/jobs?page=1&limit=50"}));
}

// The client has no token; statuses 401, 403, 404 and 405 count as refusals, while 500 and 400 are
// failures that come back as errors.
TEST(RunRoutes, RefusalIsRememberedPerRepositoryOtherFailuresAreReturned) {
  struct Case {
    std::string Name;
    int Status;
    bool Refused;
  };
  const Case cases[] = {{"unauthorized", 401, true},  {"forbidden", 403, true},
                        {"not found", 404, true},     {"method not allowed", 405, true},
                        {"server error", 500, false}, {"bad request", 400, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge::FakeForge f;
    f.On(kAPI + "runs?page=1&limit=1", {forge::GiteaError(c.Status, "no")});
    f.On(kAPI + "jobs?status=queued&status=waiting&page=1&limit=50",
         {forge::GiteaError(c.Status, "no")});
    const Client client = Client::New(f.URL(), "o", "");
    RunRoutes routes(client);
    // An empty task list leaves only the routes to answer, so each call's result turns on their
    // status alone.
    const std::vector<Task> tasks = {};
    // Two polls, each calling both methods, show whether a refusal noted in the first call stops
    // every later request.
    for (int poll = 0; poll < 2; ++poll) {
      Result<std::vector<Task>> r = routes.WithNewestRun("r", tasks);
      EXPECT_EQ(static_cast<bool>(r.Err), !c.Refused);
      r = routes.WithPendingJobs("r", tasks);
      EXPECT_EQ(static_cast<bool>(r.Err), !c.Refused);
    }
    EXPECT_EQ(routes.Refused("r"), c.Refused);
    // Refusal is kept per repository: "r" being refused says nothing of "other".
    EXPECT_FALSE(routes.Refused("other"));
    // A refused repository is asked once; other failures every time.
    EXPECT_EQ(f.Targets().size(), c.Refused ? 1u : 4u);
    if (!c.Refused) {
      // A failure other than a refusal keeps its status, reason and body in the message.
      EXPECT_EQ(routes.WithNewestRun("r", tasks).Err.Message(),
                Format("gitea answered %d %s: {\"message\":\"no\",\"url\":\"/api/swagger\"}",
                       c.Status, c.Status == 500 ? "Internal Server Error" : "Bad Request"));
    }
  }
}

// Run 7 holds build jobs 90 and 91 and lint job 92; the build IDs come back sorted even though the
// run lists 91 first.
TEST(RunRoutes, JobIDsOfARunByName) {
  forge::FakeForge f;
  forge::ServeGitea(f, "o", "r",
                    {{{40,
                       7,
                       "t",
                       {Done(91, "build", "success", 75), Done(90, "build", "success", 74),
                        Done(92, "lint", "success", 76)}}}},
                    forge::RunRoutes::kServed);
  const Client client = Client::New(f.URL(), "o", "t");
  RunRoutes routes(client);
  EXPECT_EQ(routes.JobIDs("r", 7, "build").Value, (std::vector<int64_t>{90, 91}));
  // No job of that name, and a run number the list lacks, both give an empty list rather than an
  // error.
  EXPECT_EQ(routes.JobIDs("r", 7, "deploy").Value, std::vector<int64_t>{});
  EXPECT_EQ(routes.JobIDs("r", 8, "build").Value, std::vector<int64_t>{});
}

// The wait loop on the merged list: jobs that follow one another leave
// moments without any active task, and the wait goes on through them.
TEST(RunRoutes, WaitRunHoldsThroughTheGapsBetweenJobs) {
  // Builds one state of run 31 (number 7) out of its two jobs; the forge is given five such
  // states.
  const auto run = [](forge::GiteaJob a, forge::GiteaJob b) {
    return std::vector<forge::GiteaRun>{{31, 7, "chain", {a, b}}};
  };
  forge::FakeForge f;
  forge::ServeGitea(
      f, "o", "r",
      {run(Running(70, "a", 11), Held(71, "b")), run(Done(70, "a", "success", 11), Held(71, "b")),
       run(Done(70, "a", "success", 11), Queued(71, "b")),
       run(Done(70, "a", "success", 11), Running(71, "b", 12)),
       run(Done(70, "a", "success", 11), Done(71, "b", "failure", 12))},
      forge::RunRoutes::kServed);
  const Client client = Client::New(f.URL(), "o", "t");
  RunRoutes routes(client);
  // Each poll reads the newest 30 tasks, then merges in the newest run's jobs, so a held or queued
  // job keeps the run active between tasks.
  const TaskFetcher fetch = [&](std::string_view repo) -> Result<std::vector<Task>> {
    Result<std::vector<Task>> tasks = client.Tasks(repo, 30);
    if (tasks.Err) return tasks;
    return routes.WithNewestRun(repo, std::move(tasks.Value));
  };
  testing_support::FakeClock clock;
  std::vector<std::string> progress;
  auto [outcome, err] = WaitRun(
      "r", fetch, Seconds(15), Seconds(1800),
      [&](std::string_view line) { progress.emplace_back(line); }, clock);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(outcome.Finished);
  EXPECT_FALSE(outcome.Green);
  // Both tasks are of run 7, newest first, so b's task 12 comes before a's task 11.
  EXPECT_EQ(words(outcome.Jobs), (std::vector<std::string>{"7:b:failure", "7:a:success"}));
  // The first four states each leave a job active, so four polls report and sleep; the fifth finds
  // both done and b failed, so the run ends not green.
  EXPECT_EQ(progress, std::vector<std::string>(4, "run #7 still active (2 jobs), waiting..."));
  EXPECT_EQ(clock.Sleeps().size(), 4u);
}

}  // namespace
}  // namespace gitea
