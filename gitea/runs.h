// Runs and jobs as the run routes of Gitea 1.25 and later list them, and the
// task-list entries they give the jobs that no runner has taken yet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/records.h"
#include "base/time.h"

namespace gitea {

// One run of a workflow. ID keys the per-run routes; RunNumber is what the
// task list calls run_number. Status is aggregated by the server and may
// read completed while jobs still run: a run is judged by its jobs.
struct Run {
  int64_t ID = 0;
  int64_t RunNumber = 0;
  std::string Status;
  std::string Conclusion;
  std::string DisplayTitle;
  std::string HeadBranch;
  std::string HeadSHA;
  std::string Event;
  std::string Path;
  std::string URL;
  std::string HTMLURL;
  Time StartedAt;
  Time CompletedAt;
};

struct RunList {
  std::vector<Run> WorkflowRuns;  // newest first (by ID)
  int64_t TotalCount = 0;
};

// One job of a run, whether or not a runner has taken it. Its ID is not the
// ID of its task: every job gets one, skipped ones too, while a task is made
// only when a runner takes the job (and again for each re-run).
struct Job {
  int64_t ID = 0;
  int64_t RunID = 0;
  std::string Name;
  std::string Status;      // queued, waiting, in_progress or completed
  std::string Conclusion;  // with completed: success, failure, cancelled, skipped
  std::string HeadBranch;
  std::string HeadSHA;
  std::vector<std::string> Labels;
  std::string RunnerName;  // set once a runner took the job
  std::string URL;
  std::string HTMLURL;
  Time CreatedAt;  // unset times come as 1970-01-01T00:00:00Z
  Time StartedAt;
  Time CompletedAt;

  // The task list's word for the job's state: queued is "waiting" (for a
  // runner), waiting is "blocked" (by needs: or an approval), in_progress
  // is "running", completed is the conclusion (or "completed" without one);
  // any other status is passed on as it is.
  std::string TaskWord() const;
};

struct JobList {
  std::vector<Job> Jobs;  // in no guaranteed order
  int64_t TotalCount = 0;
  // The list's key in a development version of Gitea; DecodeJobList moves
  // it into Jobs.
  std::vector<Job> WorkflowJobs;
};

// Decode one JSON value as DecodeTaskList does.
Failure DecodeRunList(std::string_view body, RunList* out);
Failure DecodeJobList(std::string_view body, JobList* out);

// The answer of a route that not every server or token is given: Gitea
// before 1.25 lacks it, 1.25 keeps the repository-wide lists to the owner
// and site admins. Refused (401, 403, 404 or 405) comes with the failure the
// client would report for it, so a caller that ignores the flag still fails.
template <class T>
struct [[nodiscard]] Offer {
  T Value{};
  bool Refused = false;
  Failure Err;
};

// Task-list entries for the jobs of `run` that have no task among `tasks`
// (the task list, any order), newest job first. An entry has no ID, the
// job's name and branch, the run's number and title, and TaskWord as its
// status. A job waiting for a runner or on other jobs never has a task (an
// older task of its name is from an earlier attempt); a running job is
// matched only by an active task of its name, a completed one by any task
// of its name, each task matching one job.
std::vector<Task> UntaskedJobs(const std::vector<Task>& tasks, const Run& run,
                               const std::vector<Job>& jobs);

// Task-list entries for jobs that wait for a runner or on other jobs (none
// of them has a task), newest job first, each with the number of its run
// among `runs`; a job of a run not among them gets run number 0.
std::vector<Task> PendingEntries(const std::vector<Job>& pending, const std::vector<Run>& runs);

}  // namespace gitea
