// Runs and jobs: their decoding, the task list's words, and the entries of
// jobs without a task.
#include "gitea/runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gitea {
namespace {

// The run carries fields Run has no member for (actor, repository, run_attempt), and decoding
// still succeeds. A conclusion absent from the JSON reads as empty. completed_at holds the epoch,
// which Gitea sends for an unset time.
TEST(Runs, DecodeGiteaShapes) {
  RunList runs;
  const Failure runsErr = DecodeRunList(
      R"({"workflow_runs":[{"id":1207,"url":"u","html_url":"h","display_title":"Draw",
          "path":"ci.yml@refs/heads/main","event":"push","run_attempt":0,"run_number":48,
          "head_sha":"3be81a6","head_branch":"main","status":"queued",
          "actor":{"id":1,"login":"hound"},"repository":{"id":3,"owner":{"id":1}},
          "started_at":"2025-06-12T16:18:09+02:00","completed_at":"1970-01-01T00:00:00Z"}],
          "total_count":48})",
      &runs);
  ASSERT_FALSE(runsErr) << runsErr.Message();
  ASSERT_EQ(runs.WorkflowRuns.size(), 1u);
  const gitea::Run& run = runs.WorkflowRuns[0];
  EXPECT_EQ(run.ID, 1207);
  EXPECT_EQ(run.RunNumber, 48);
  EXPECT_EQ(run.Status, "queued");
  EXPECT_EQ(run.Conclusion, "");
  EXPECT_EQ(run.DisplayTitle, "Draw");
  EXPECT_EQ(run.Path, "ci.yml@refs/heads/main");
  // The start time keeps the +02:00 offset it was sent with rather than being turned into UTC.
  EXPECT_EQ(run.StartedAt.RFC3339(), "2025-06-12T16:18:09+02:00");
  EXPECT_EQ(runs.TotalCount, 48);

  // The 1.25 releases call the list "jobs", a development version
  // "workflow_jobs"; steps may be null.
  for (const char* key : {"jobs", "workflow_jobs"}) {
    // Both keys must end up in Jobs, with WorkflowJobs left empty afterwards. A null steps value
    // must not fail the decoding.
    SCOPED_TRACE(key);
    JobList jobs;
    const Failure jobsErr = DecodeJobList(
        std::string(R"({")") + key + R"(":[{"id":5301,"url":"u","html_url":"h","run_id":1207,
            "run_url":"r","name":"unit-tests","labels":["ubuntu-latest"],"run_attempt":1,
            "head_sha":"3be81a6","head_branch":"main","status":"completed",
            "conclusion":"failure","runner_id":1,"runner_name":"pi5","steps":null,
            "created_at":"2025-06-12T14:18:09Z","started_at":"1970-01-01T00:00:00Z",
            "completed_at":"1970-01-01T00:00:00Z"}],"total_count":1})",
        &jobs);
    ASSERT_FALSE(jobsErr) << jobsErr.Message();
    ASSERT_EQ(jobs.Jobs.size(), 1u);
    EXPECT_TRUE(jobs.WorkflowJobs.empty());
    const Job& job = jobs.Jobs[0];
    EXPECT_EQ(job.ID, 5301);
    EXPECT_EQ(job.RunID, 1207);
    EXPECT_EQ(job.Name, "unit-tests");
    EXPECT_EQ(job.Labels, std::vector<std::string>{"ubuntu-latest"});
    EXPECT_EQ(job.RunnerName, "pi5");
    // A completed job's task word is its conclusion, here failure.
    EXPECT_EQ(job.TaskWord(), "failure");
  }

  JobList bad;
  // An ID sent as a JSON string instead of a number makes the decoding fail with a message.
  EXPECT_FALSE(DecodeJobList(R"({"jobs":[{"id":"5301"}]})", &bad).Message().empty());
}

// Each status maps to its task-list word. The last case, an unknown status, is passed on
// unchanged. A completed job without a conclusion reads as completed.
TEST(Runs, TaskWordIsTheTaskListsWordForTheJobsState) {
  struct Case {
    std::string Status, Conclusion, Want;
  };
  const Case cases[] = {
      {"queued", "", "waiting"},           {"waiting", "", "blocked"},
      {"in_progress", "", "running"},      {"completed", "success", "success"},
      {"completed", "skipped", "skipped"}, {"completed", "cancelled", "cancelled"},
      {"completed", "", "completed"},      {"requested", "", "requested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Status + "/" + c.Conclusion);
    Job j;
    j.Status = c.Status;
    j.Conclusion = c.Conclusion;
    EXPECT_EQ(j.TaskWord(), c.Want);
  }
}

// Builds a task with only ID, run number, name and status set; every other field keeps its
// default.
Task task(int64_t id, int64_t run, std::string name, std::string status) {
  Task t;
  t.ID = id;
  t.RunNumber = run;
  t.Name = std::move(name);
  t.Status = std::move(status);
  return t;
}

// Every job gets RunID 40, the ID of the run in the UntaskedJobs test, so all of them belong to
// that run.
Job job(int64_t id, std::string name, std::string status, std::string conclusion = "") {
  Job j;
  j.ID = id;
  j.RunID = 40;
  j.Name = std::move(name);
  j.Status = std::move(status);
  j.Conclusion = std::move(conclusion);
  return j;
}

// "name:status" of each entry, in order.
std::vector<std::string> words(const std::vector<Task>& entries) {
  std::vector<std::string> out;
  for (const Task& t : entries) out.push_back(t.Name + ":" + t.Status);
  return out;
}

// The run's number 7 is what a task's run number must equal to count for this run. A task of run 6
// belongs to another run, even when its job name matches.
TEST(Runs, UntaskedJobsAreTheJobsNoTaskStandsFor) {
  gitea::Run run;
  run.ID = 40;
  run.RunNumber = 7;
  run.DisplayTitle = "title";
  struct Case {
    std::string Name;
    std::vector<Task> Tasks;
    std::vector<Job> Jobs;
    std::vector<std::string> Want;
  };
  // Jobs come in mixed order, and the expected entries are sorted by job ID, highest first: 72,
  // 71, 70. Queued becomes waiting and waiting becomes blocked. With two completed build jobs and
  // one task, one job stays untasked. In the last case, running task 12 covers in_progress job 70
  // and success task 11 covers completed job 71, so nothing is left.
  const Case cases[] = {
      {"every job has its task",
       {task(12, 7, "b", "running"), task(11, 7, "a", "success")},
       {job(71, "b", "in_progress"), job(70, "a", "completed", "success")},
       {}},
      {"nothing taken yet, newest job first",
       {task(5, 6, "a", "success")},
       {job(70, "a", "queued"), job(72, "c", "waiting"), job(71, "b", "queued")},
       {"c:blocked", "b:waiting", "a:waiting"}},
      {"another run's task of the same name does not count",
       {task(5, 6, "a", "running")},
       {job(70, "a", "in_progress")},
       {"a:running"}},
      {"a re-run waits again beside its earlier attempt's task",
       {task(11, 7, "a", "failure")},
       {job(70, "a", "queued")},
       {"a:waiting"}},
      {"a running job is not covered by a finished task",
       {task(11, 7, "a", "failure")},
       {job(70, "a", "in_progress")},
       {"a:running"}},
      {"a job that finished after the task list was read keeps its running task",
       {task(11, 7, "a", "running")},
       {job(70, "a", "completed", "success")},
       {}},
      {"skipped and cancelled jobs never taken",
       {task(11, 7, "a", "failure")},
       {job(70, "a", "completed", "failure"), job(71, "b", "completed", "skipped"),
        job(72, "c", "completed", "cancelled")},
       {"c:cancelled", "b:skipped"}},
      {"repeated names: one task covers one job",
       {task(11, 7, "build", "success")},
       {job(70, "build", "completed", "success"), job(71, "build", "completed", "success")},
       {"build:success"}},
      {"repeated names: the running one takes the active task",
       {task(12, 7, "build", "running"), task(11, 7, "build", "success")},
       {job(71, "build", "completed", "success"), job(70, "build", "in_progress")},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<Task> entries = UntaskedJobs(c.Tasks, run, c.Jobs);
    EXPECT_EQ(words(entries), c.Want);
    // Every entry has no task ID and takes its number and title from the run, never from a task.
    for (const Task& t : entries) {
      EXPECT_EQ(t.ID, 0);
      EXPECT_EQ(t.RunNumber, 7);
      EXPECT_EQ(t.DisplayTitle, "title");
    }
  }
}

// Run IDs 50 and 51 carry run numbers 12 and 13. The runs are passed newest first, so the lookup
// is by ID, not by position.
TEST(Runs, PendingEntriesTakeTheirRunNumbersFromTheRunList) {
  gitea::Run r12;
  r12.ID = 50;
  r12.RunNumber = 12;
  gitea::Run r13;
  r13.ID = 51;
  r13.RunNumber = 13;
  Job old = job(60, "old", "waiting");
  old.RunID = 9;  // a run older than the list
  Job a = job(90, "a", "queued");
  a.RunID = 50;
  Job b = job(95, "b", "waiting");
  b.RunID = 51;
  // Entries are ordered by job ID, highest first: b (95), a (90), then old (60). Old's run ID 9 is
  // not among the runs, so its run number is 0.
  const std::vector<Task> entries = PendingEntries({a, old, b}, {r13, r12});
  ASSERT_EQ(words(entries), (std::vector<std::string>{"b:blocked", "a:waiting", "old:blocked"}));
  EXPECT_EQ(entries[0].RunNumber, 13);
  EXPECT_EQ(entries[1].RunNumber, 12);
  EXPECT_EQ(entries[2].RunNumber, 0);
  // Each entry, whether waiting or blocked, counts as active.
  for (const Task& t : entries) EXPECT_TRUE(t.Active());
}

}  // namespace
}  // namespace gitea
