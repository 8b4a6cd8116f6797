// The model of Gitea Actions the commands work from: a run with its jobs,
// each job at its latest attempt, built from whatever the server offers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "gitea/records.h"
#include "gitea/workflow.h"

namespace gitea {

// Where a job stands. Held back (kBlocked) is a job waiting on needs:, an
// approval or a concurrency group; kWaiting one waiting for a runner;
// kCancelling one on its way to cancelled (Gitea 1.27). kOther is any word
// the server uses beyond these.
enum class JobState {
  kBlocked,
  kWaiting,
  kRunning,
  kCancelling,
  kSuccess,
  kFailure,
  kCancelled,
  kSkipped,
  kOther,
};

// The task list's word for a state ("blocked", "waiting", ...); "" for kOther.
std::string_view StateWord(JobState state);
// The state a task list status word names; kOther for any other word,
// capitalised ones included.
JobState StateOfTaskWord(std::string_view word);
// The state the run routes' status and conclusion name: queued is waiting
// for a runner, waiting is held back, in_progress is running, completed
// takes its conclusion. `word` receives the word to show for kOther.
JobState StateOfJob(std::string_view status, std::string_view conclusion, std::string* word);

// One job of a run at its latest attempt.
struct Job {
  std::string Name;
  JobState State = JobState::kOther;
  std::string Word;    // the state's word, or the server's own for kOther
  int64_t ID = 0;      // job ID; 0 where the server lists no jobs
  int64_t TaskID = 0;  // task of the latest attempt; 0 when no runner took it
  // A runner took the job, but another job of the run has its name and the
  // task list names tasks by job name alone, so which task is this job's
  // is not known: TaskID is 0. The log routes keyed by the job tell.
  bool TaskUnknown = false;
  int64_t FirstTask = 0;  // smallest task ID of the job's attempts seen
  // What the server said of the latest attempt, "" or the zero time where
  // it said nothing: the run routes' status and conclusion, or the task's
  // status alone; the job's page (the run routes and commit statuses name
  // it, the task list does not); the task's or the job's times, a task
  // being completed when it last changed once it is no longer active.
  std::string Status;
  std::string Conclusion;
  std::string HTMLURL;
  base::Time CreatedAt;
  base::Time StartedAt;
  base::Time CompletedAt;
  // The latest task's declared steps where the run routes give them (Gitea
  // 1.26 and later), else none.
  std::vector<WorkflowStep> Steps;

  // Held back, waiting for a runner, running or cancelling.
  bool Active() const;
  // Succeeded or skipped.
  bool OK() const;
};

// The display order of jobs, newest first: jobs without a task by job ID,
// then the others by the task of their latest attempt, as the task list
// orders its rows.
bool NewerJob(const Job& a, const Job& b);

// One run with its jobs in the order Gitea created them (by job ID where the
// server lists jobs, else by each job's first task).
struct Run {
  int64_t Number = 0;
  int64_t ID = 0;          // 0: not known
  std::string HeadSHA;     // "" when not known
  std::string Status;      // the server's status of the run; "" without one
  std::string Conclusion;  // the server's conclusion once completed
  std::vector<Job> Jobs;
  // Jobs may lack some of the run's jobs (only its active ones were listed,
  // or a task list cut inside the run), so that a job's place in it is not
  // its index.
  bool SomeJobs = false;
  // For a run known only from an address (a commit status), the number in
  // it: the run number up to Gitea 1.25, the run ID from 1.26. Number then
  // holds it too, for want of better.
  int64_t AddressKey = 0;
  // What the server said of the run, "" or the zero time where it said
  // nothing: from the run routes, else from its tasks (which give no times
  // of the run; their address is the run's page).
  std::string DisplayTitle;
  std::string HeadBranch;
  std::string Event;
  std::string HTMLURL;
  base::Time StartedAt;
  base::Time CompletedAt;

  // No job is active; and where the server gave the run's status, it says
  // completed (the run's row follows its jobs' within a moment).
  bool Finished() const;
  // A finished run went well: the server's conclusion is success (or
  // skipped, when every job was skipped); without a conclusion, every job
  // succeeded or was skipped.
  bool Green() const;
  // The jobs newest first: those without a task by job ID, then the others
  // by the task of their latest attempt, as the task list orders its rows.
  std::vector<const Job*> NewestFirst() const;
  // The index of `job` (an element of Jobs), the number the log command's
  // --job takes: its place in Jobs; -1 when SomeJobs.
  int64_t IndexOf(const Job& job) const;
};

// The runs among `tasks` (the task list in any order), newest (largest run
// number) first. A job is a run's job name; its latest attempt the task
// with the largest ID of that name.
std::vector<Run> RunsFromTasks(const std::vector<Task>& tasks);

// Run `run` with the jobs the run routes list for it, each given the latest
// task of its name in that run among `tasks`, where a runner has taken the
// job's latest attempt.
Run RunFromRoutes(const WorkflowRun& run, const std::vector<WorkflowJob>& jobs,
                  const std::vector<Task>& tasks);

// Whether `sha` (a full commit SHA) begins with `prefix`, ignoring case.
bool CommitMatches(std::string_view sha, std::string_view prefix);

// The runs of one commit as its statuses and its tasks (those of the task
// list whose head commit it is) show them, newest first. A status names its
// run in its address (the run number up to Gitea 1.25, the run ID from 1.26,
// as the tasks' addresses do) and its job in its context; a job with tasks
// is at its latest attempt, and a pending status (a re-run waiting for a
// runner) holds it. Tasks of runs without statuses (events other than push
// and pull request) stand alone.
std::vector<Run> RunsOfCommit(const std::vector<CommitStatus>& statuses,
                              const std::vector<Task>& tasks);

// The run ID a task's address names, from Gitea 1.26 on ("<base>/<owner>/
// <repo>/actions/runs/<run ID>"; earlier versions put the run number there);
// 0 when the address does not end in a number.
int64_t RunIDOfTaskURL(std::string_view url);

}  // namespace gitea
