// The model: states, runs from the task list and from the run routes, and
// when a run is finished and green.
#include "gitea/actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/tasks.h"

using base::Seconds;
using base::Time;

namespace gitea {
namespace {

// Tests for turning Gitea's answers into runs of jobs: words to states, runs built from the task
// list, from the run and job routes joined to tasks, and from commit statuses, plus when a run
// counts as finished and green. The helpers task, wjob and status build the inputs. Each test
// feeds them to one builder (RunsFromTasks, RunFromRoutes or RunsOfCommit) and checks job order,
// which task each job is joined to, states, words and copied fields. Expected orders and IDs are
// worked out by hand in the comments below.
Task task(int64_t id, int64_t run, std::string name, std::string status) {
  return testing::MakeTask(id, run, std::move(name), std::move(status));
}

// The conclusion defaults to empty, which the routes tests use as a job or run with no conclusion
// yet.
WorkflowJob wjob(int64_t id, std::string name, std::string status, std::string conclusion = "") {
  WorkflowJob j;
  j.ID = id;
  j.Name = std::move(name);
  j.Status = std::move(status);
  j.Conclusion = std::move(conclusion);
  return j;
}

// Status "queued" maps to kWaiting, while "waiting" (held back, e.g. by needs:) maps to kBlocked.
// A completed job with an unknown or empty conclusion is kOther; its word is the conclusion, or
// the status when the conclusion is empty ("completed"/"" gives "completed", "completed"/"running"
// gives "running").
TEST(Actions, StatesOfTheRunRoutesWords) {
  struct Case {
    const char* Status;
    const char* Conclusion;
    JobState Want;
    const char* Word;
  };
  const Case cases[] = {
      {"queued", "", JobState::kWaiting, "waiting"},
      {"waiting", "", JobState::kBlocked, "blocked"},
      {"in_progress", "", JobState::kRunning, "running"},
      {"completed", "success", JobState::kSuccess, "success"},
      {"completed", "failure", JobState::kFailure, "failure"},
      {"completed", "cancelled", JobState::kCancelled, "cancelled"},
      {"completed", "skipped", JobState::kSkipped, "skipped"},
      {"completed", "", JobState::kOther, "completed"},
      {"completed", "running", JobState::kOther, "running"},
      {"requested", "", JobState::kOther, "requested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Status) + "/" + c.Conclusion);
    std::string word;
    EXPECT_EQ(StateOfJob(c.Status, c.Conclusion, &word), c.Want);
    EXPECT_EQ(word, c.Word);
  }
  // Task words go through their own mapping. The capitalised "Success" falling to kOther shows the
  // match is case-sensitive.
  EXPECT_EQ(StateOfTaskWord("cancelling"), JobState::kCancelling);
  EXPECT_EQ(StateOfTaskWord("Success"), JobState::kOther);
}

// Run 7 holds lint tasks 9, 5 and 3 and test task 6. Lint's latest attempt is the highest task ID
// (9) and its first is the lowest (3). Lint (first task 3) comes before test (first task 6), and
// run 8 is expected ahead of run 7.
TEST(Actions, RunsFromTasksKeepEachJobsLatestAttemptInFirstRunOrder) {
  const std::vector<Task> tasks = {task(9, 7, "lint", "success"), task(8, 8, "build", "running"),
                                   task(6, 7, "test", "success"), task(5, 7, "lint", "failure"),
                                   task(3, 7, "lint", "failure")};
  const std::vector<gitea::Run> runs = RunsFromTasks(tasks);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Number, 8);
  const gitea::Run& run = runs[1];
  ASSERT_EQ(run.Jobs.size(), 2u);
  EXPECT_EQ(run.Jobs[0].Name, "lint");
  EXPECT_EQ(run.Jobs[0].TaskID, 9);
  EXPECT_EQ(run.Jobs[0].FirstTask, 3);
  EXPECT_EQ(run.Jobs[1].Name, "test");
  // Finished and green although tasks 5 and 3 failed: only each job's latest attempt counts, and
  // lint's is task 9, a success.
  EXPECT_TRUE(run.Finished());
  EXPECT_TRUE(run.Green());
  // Newest first for display: by the latest attempt's task.
  ASSERT_EQ(run.NewestFirst().size(), 2u);
  // Lint leads because its latest task, 9, is newer than test's 6.
  EXPECT_EQ(run.NewestFirst()[0]->Name, "lint");
  // Run 8's only job, build, is still running.
  EXPECT_FALSE(runs[0].Finished());
}

// The jobs come in as 5303, 5301, 5300, 5302 and are expected back ordered by job ID. Tasks join
// by run number and job name, so task 10 of run 47 never joins build.
TEST(Actions, RunFromRoutesJoinsTheJobsToTheirLatestTasks) {
  WorkflowRun wr;
  wr.ID = 1207;
  wr.RunNumber = 48;
  wr.Status = "in_progress";
  // Listed out of order; skipped has no task, deploy waits for needs:, and
  // lint was re-run: its new attempt waits for a runner, so the failed task
  // of the first attempt is not its latest.
  const std::vector<WorkflowJob> jobs = {
      wjob(5303, "deploy", "waiting"), wjob(5301, "lint", "queued"),
      wjob(5300, "docs", "completed", "skipped"), wjob(5302, "build", "in_progress")};
  const std::vector<Task> tasks = {task(12, 48, "build", "cancelling"),
                                   task(11, 48, "lint", "failure"),
                                   task(10, 47, "build", "success")};
  const gitea::Run run = RunFromRoutes(wr, jobs, tasks);
  EXPECT_EQ(run.ID, 1207);
  ASSERT_EQ(run.Jobs.size(), 4u);
  // The skipped docs job never ran, so it has no task.
  EXPECT_EQ(run.Jobs[0].Name, "docs");
  EXPECT_EQ(run.Jobs[0].TaskID, 0);
  // Lint is queued again, so failed task 11 of the earlier attempt is not joined: TaskID stays 0
  // and the state follows the job, kWaiting.
  EXPECT_EQ(run.Jobs[1].Name, "lint");
  EXPECT_EQ(run.Jobs[1].State, JobState::kWaiting);
  EXPECT_EQ(run.Jobs[1].TaskID, 0);
  EXPECT_EQ(run.Jobs[2].Name, "build");
  // Build joins task 12, and the task's "cancelling" replaces the job's in_progress in both State
  // and Word.
  EXPECT_EQ(run.Jobs[2].TaskID, 12);
  EXPECT_EQ(run.Jobs[2].State, JobState::kCancelling);
  EXPECT_EQ(run.Jobs[2].Word, "cancelling");
  // Deploy's status "waiting" gives kBlocked.
  EXPECT_EQ(run.Jobs[3].State, JobState::kBlocked);
  EXPECT_FALSE(run.Finished());
  // Display order: jobs without a task by ID, newest first, then by task.
  std::vector<std::string> names;
  // Jobs without a task come first by job ID, newest first (deploy 5303, lint 5301, docs 5300),
  // then jobs with a task (build, task 12).
  for (const Job* j : run.NewestFirst()) names.push_back(j->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"deploy", "lint", "docs", "build"}));
}

// Tasks carry only a run number and a job name, so two jobs named "test" in run 7 cannot tell
// tasks 71 and 70 apart.
TEST(Actions, JobsOfOneNameAreNotJoinedToEachOthersTasks) {
  // Two jobs named "test" (a matrix that names its jobs alike): the task
  // list names tasks by job name alone, so neither is given a task; the
  // job of another name still is, and a skipped twin was never taken.
  WorkflowRun wr;
  wr.ID = 40;
  wr.RunNumber = 7;
  const std::vector<WorkflowJob> jobs = {
      wjob(81, "test", "completed", "failure"), wjob(82, "test", "completed", "success"),
      wjob(83, "lint", "completed", "success"), wjob(84, "test", "completed", "skipped")};
  const std::vector<Task> tasks = {task(72, 7, "lint", "success"), task(71, 7, "test", "failure"),
                                   task(70, 7, "test", "success")};
  const gitea::Run run = RunFromRoutes(wr, jobs, tasks);
  ASSERT_EQ(run.Jobs.size(), 4u);
  struct Want {
    int64_t ID, TaskID;
    bool Unknown;
  };
  // Jobs 81 and 82 get no task and are marked TaskUnknown. Lint joins task 72. Skipped job 84 gets
  // no task, but is not marked unknown, since a skipped job never has one.
  const Want want[] = {{81, 0, true}, {82, 0, true}, {83, 72, false}, {84, 0, false}};
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(want[i].ID);
    EXPECT_EQ(run.Jobs[i].ID, want[i].ID);
    EXPECT_EQ(run.Jobs[i].TaskID, want[i].TaskID);
    EXPECT_EQ(run.Jobs[i].TaskUnknown, want[i].Unknown);
  }
}

// A run's own status and conclusion rule over its jobs; the jobs decide only when the run gives no
// status.
TEST(Actions, TheServersConclusionJudgesAFinishedRun) {
  struct Case {
    const char* Name;
    const char* Status;
    const char* Conclusion;
    std::vector<WorkflowJob> Jobs;
    bool WantFinished, WantGreen;
  };
  const Case cases[] = {
      {"continue-on-error: a failed job, a successful run",
       "completed",
       "success",
       {wjob(1, "a", "completed", "failure"), wjob(2, "b", "completed", "success")},
       true,
       true},
      {"the run failed",
       "completed",
       "failure",
       {wjob(1, "a", "completed", "failure")},
       true,
       false},
      {"every job skipped",
       "completed",
       "skipped",
       {wjob(1, "a", "completed", "skipped")},
       true,
       true},
      {"a cancelled job marks a run completed while others run",
       "completed",
       "cancelled",
       {wjob(1, "a", "completed", "cancelled"), wjob(2, "b", "in_progress")},
       false,
       false},
      {"the run's row lags its last job",
       "in_progress",
       "",
       {wjob(1, "a", "completed", "success")},
       false,
       true},
      {"no conclusion: the jobs decide",
       "",
       "",
       {wjob(1, "a", "completed", "success"), wjob(2, "b", "completed", "skipped")},
       true,
       true},
      {"no conclusion and a failed job",
       "",
       "",
       {wjob(1, "a", "completed", "failure")},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WorkflowRun wr;
    wr.ID = 1;
    wr.RunNumber = 1;
    wr.Status = c.Status;
    wr.Conclusion = c.Conclusion;
    const gitea::Run run = RunFromRoutes(wr, c.Jobs, {});
    EXPECT_EQ(run.Finished(), c.WantFinished);
    // Green is only checked on finished runs, so WantGreen in the unfinished cases is never
    // compared.
    if (run.Finished()) {
      EXPECT_EQ(run.Green(), c.WantGreen);
    }
  }
}

// Only an address ending in /actions/runs/<number> yields that number; a job page, a missing
// number or an empty string yields 0.
TEST(Actions, RunIDOfTaskURL) {
  EXPECT_EQ(RunIDOfTaskURL("https://git.example/hound/app/actions/runs/1207"), 1207);
  EXPECT_EQ(RunIDOfTaskURL("https://git.example/hound/app/actions/runs/48/jobs/3"), 0);
  EXPECT_EQ(RunIDOfTaskURL("https://git.example/hound/app/actions/runs/"), 0);
  EXPECT_EQ(RunIDOfTaskURL(""), 0);
}

}  // namespace
}  // namespace gitea

namespace gitea {
namespace {

// Every status shares one status address, and the context takes the form "ci / <job> (push)", from
// which the job's name is read. The fields go in the order ID, state, target, status address,
// context.
CommitStatus status(int64_t id, std::string state, std::string target, std::string job) {
  return {id, std::move(state), std::move(target),
          "http://forge/api/v1/repos/hound/app/statuses/3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9",
          "ci / " + job + " (push)"};
}

// The tasks' address names run ID 31, which ties the task run number 7 to the statuses whose
// targets name run 31. Per job, the status with the highest ID wins: lint takes 2 (success) over
// 1, test takes 5 (pending) over 3 (failure).
TEST(Actions, RunsOfCommitJoinStatusesToTasksByTheRunsAddress) {
  // Gitea 1.26: addresses name the run ID (31, 32). Run 7's lint has a
  // task; its test was re-run and waits (pending again). Run 32 has no task.
  Task lint = task(11, 7, "lint", "success");
  lint.URL = "http://forge/hound/app/actions/runs/31";
  Task test = task(12, 7, "test", "failure");
  test.URL = lint.URL;
  const std::vector<CommitStatus> statuses = {
      status(1, "pending", "/hound/app/actions/runs/31/jobs/70", "lint"),
      status(2, "success", "/hound/app/actions/runs/31/jobs/70", "lint"),
      status(3, "failure", "/hound/app/actions/runs/31/jobs/71", "test"),
      status(5, "pending", "/hound/app/actions/runs/31/jobs/71", "test"),
      status(4, "pending", "/hound/app/actions/runs/32/jobs/80", "deploy"),
  };
  const std::vector<gitea::Run> runs = RunsOfCommit(statuses, {lint, test});
  ASSERT_EQ(runs.size(), 2u);
  // With no task for run 32, its number comes from the target address, and run 32 is expected
  // ahead of run 7.
  EXPECT_EQ(runs[0].Number, 32);  // known by its address alone
  ASSERT_EQ(runs[0].Jobs.size(), 1u);
  EXPECT_EQ(runs[0].Jobs[0].Name, "deploy");
  // A pending status maps to kWaiting.
  EXPECT_EQ(runs[0].Jobs[0].State, JobState::kWaiting);
  EXPECT_EQ(runs[0].Jobs[0].HTMLURL, "http://forge/hound/app/actions/runs/32/jobs/80");
  const gitea::Run& run = runs[1];
  EXPECT_EQ(run.Number, 7);
  ASSERT_EQ(run.Jobs.size(), 2u);
  EXPECT_EQ(run.Jobs[0].State, JobState::kSuccess);
  // Test's latest status, 5, is pending, so the failed task 12 does not make the job a failure.
  EXPECT_EQ(run.Jobs[1].State, JobState::kWaiting);
  EXPECT_FALSE(run.Finished());
}

// Only the scheme and host of the status's own address are used; its path (/api/v1/... or
// /git/api/v1/...) is dropped. So "/git" appears once in case 2, and an absolute target in case 3
// is kept unchanged.
TEST(Actions, AStatusTargetIsTheJobsPageUnderTheServersAddress) {
  // Gitea writes the target as a path with its sub-path; the status's own
  // address carries the server's scheme and host.
  struct Case {
    std::string Target, URL, Page;
  };
  const std::string sha =
      "/api/v1/repos/hound/app/statuses/3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";
  const Case cases[] = {
      {"/hound/app/actions/runs/7/jobs/0", "http://127.0.0.1:3000" + sha,
       "http://127.0.0.1:3000/hound/app/actions/runs/7/jobs/0"},
      {"/git/hound/app/actions/runs/7/jobs/0", "https://forge.example/git" + sha,
       "https://forge.example/git/hound/app/actions/runs/7/jobs/0"},
      {"https://ci.example/hound/app/actions/runs/7/jobs/0", "https://forge.example" + sha,
       "https://ci.example/hound/app/actions/runs/7/jobs/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Target);
    const CommitStatus st{1, "pending", c.Target, c.URL, "ci / build (push)"};
    const std::vector<gitea::Run> runs = RunsOfCommit({st}, {});
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].Jobs.size(), 1u);
    EXPECT_EQ(runs[0].Jobs[0].HTMLURL, c.Page);
  }
}

}  // namespace
}  // namespace gitea

namespace gitea {
namespace {

// The done task's end is start plus run time: 1700000000 + 30 s gives 1700000030.
TEST(Actions, RunsCarryWhatTheServerSaidOfThemAndTheirJobs) {
  // From the task list: the run's fields from its tasks, the run's page
  // apart from a job's page, and a task's end only once it has ended.
  Task done = testing::Ran(task(5, 7, "lint", "failure"), 1700000000, Seconds(30));
  done.CreatedAt = Time::FromUnix(1699999990);
  done.DisplayTitle = "Fix";
  done.HeadBranch = "main";
  done.Event = "push";
  done.URL = "https://git.example/o/r/actions/runs/7/jobs/1";
  Task running = testing::Ran(task(6, 7, "build", "running"), 1700000000, Seconds(9));
  running.URL = "https://git.example/o/r/actions/runs/7";
  // The running task is listed first, yet the title, branch and event are expected from the done
  // task, because the running task has none.
  const std::vector<gitea::Run> runs = RunsFromTasks({running, done});
  ASSERT_EQ(runs.size(), 1u);
  const gitea::Run& r = runs[0];
  EXPECT_EQ(r.DisplayTitle, "Fix");
  EXPECT_EQ(r.HeadBranch, "main");
  EXPECT_EQ(r.Event, "push");
  // The run's page is taken from the task whose address is the run page, not the job page.
  EXPECT_EQ(r.HTMLURL, "https://git.example/o/r/actions/runs/7");
  EXPECT_TRUE(r.StartedAt.IsZero());
  ASSERT_EQ(r.Jobs.size(), 2u);
  EXPECT_EQ(r.Jobs[0].Name, "lint");
  EXPECT_EQ(r.Jobs[0].Status, "failure");
  EXPECT_EQ(r.Jobs[0].HTMLURL, "https://git.example/o/r/actions/runs/7/jobs/1");
  EXPECT_EQ(r.Jobs[0].CreatedAt, Time::FromUnix(1699999990));
  EXPECT_EQ(r.Jobs[0].StartedAt, Time::FromUnix(1700000000));
  EXPECT_EQ(r.Jobs[0].CompletedAt, Time::FromUnix(1700000030));
  // The running task's address is a run page, not a job page, so the job gets no page. It has not
  // ended, so its end stays zero even though Ran gave it 9 seconds.
  EXPECT_EQ(r.Jobs[1].HTMLURL, "");
  EXPECT_TRUE(r.Jobs[1].CompletedAt.IsZero());

  // From the run routes: the run's own fields and each job's.
  WorkflowRun wr;
  wr.ID = 40;
  wr.RunNumber = 7;
  wr.Status = "completed";
  wr.Conclusion = "failure";
  wr.HTMLURL = "https://git.example/o/r/actions/runs/40";
  wr.StartedAt = Time::FromUnix(1700000000);
  wr.CompletedAt = Time::FromUnix(1700000060);
  WorkflowJob wj = wjob(81, "lint", "completed", "failure");
  wj.HTMLURL = wr.HTMLURL + "/jobs/81";
  wj.StartedAt = Time::FromUnix(1700000001);
  // From the routes, the run's page, times and status come from the run. The title falls back to
  // the joined task because the run gave none.
  const gitea::Run fromRoutes = RunFromRoutes(wr, {wj}, {done});
  EXPECT_EQ(fromRoutes.HTMLURL, wr.HTMLURL);
  EXPECT_EQ(fromRoutes.DisplayTitle, "Fix");  // the routes gave none: the task's
  EXPECT_EQ(fromRoutes.CompletedAt, wr.CompletedAt);
  ASSERT_EQ(fromRoutes.Jobs.size(), 1u);
  EXPECT_EQ(fromRoutes.Jobs[0].Status, "completed");
  EXPECT_EQ(fromRoutes.Jobs[0].Conclusion, "failure");
  EXPECT_EQ(fromRoutes.Jobs[0].HTMLURL, wj.HTMLURL);
  EXPECT_EQ(fromRoutes.Jobs[0].StartedAt, wj.StartedAt);
  // The job's end stays zero because the job route gave none; the done task's end is not borrowed.
  EXPECT_TRUE(fromRoutes.Jobs[0].CompletedAt.IsZero());

  // A re-run waiting for a runner: nothing its earlier task said is kept.
  const CommitStatus pending{3, "pending", "https://git.example/o/r/actions/runs/7/jobs/0", "",
                             "ci / lint (push)"};
  // The status's own address is empty here, and the absolute target becomes the job's page as it
  // stands.
  const std::vector<gitea::Run> ofCommit = RunsOfCommit({pending}, {done});
  ASSERT_EQ(ofCommit.size(), 1u);
  ASSERT_EQ(ofCommit[0].Jobs.size(), 1u);
  const Job& rerun = ofCommit[0].Jobs[0];
  EXPECT_EQ(rerun.Word, "waiting");
  EXPECT_EQ(rerun.Status, "");
  EXPECT_TRUE(rerun.StartedAt.IsZero());
  EXPECT_TRUE(rerun.CompletedAt.IsZero());
  EXPECT_EQ(rerun.HTMLURL, pending.TargetURL);
}

}  // namespace
}  // namespace gitea
