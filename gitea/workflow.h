// Runs and jobs as the run routes of Gitea 1.25 and later answer them: the
// wire records, decoded as they come.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/time.h"

namespace gitea {

// One run of a workflow. ID keys the per-run routes; RunNumber is what the
// task list calls run_number. Status is aggregated by the server and may
// read completed while jobs still run: a run is judged by its jobs.
struct WorkflowRun {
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
  base::Time StartedAt;
  base::Time CompletedAt;
  // Gitea 1.27 counts a run's attempts from 1; up to 1.26 it writes 0.
  int64_t RunAttempt = 0;
};

struct WorkflowRunList {
  std::vector<WorkflowRun> WorkflowRuns;  // newest first (by ID)
  int64_t TotalCount = 0;
};

// One declared step of a job's latest task, as the run routes give it from
// Gitea 1.26 (1.25 writes null for every job): Number counts from 0 and
// leaves out the web view's "Set up job" and "Complete job"; the times are
// whole seconds of the runner's clock, the epoch where a step has none.
struct WorkflowStep {
  std::string Name;
  int64_t Number = 0;
  std::string Status;      // queued, in_progress or completed
  std::string Conclusion;  // with completed: success, failure, cancelled, skipped
  base::Time StartedAt;
  base::Time CompletedAt;
};

// One job of a run, whether or not a runner has taken it. Its ID is not the
// ID of its task: every job gets one, skipped ones too, while a task is made
// only when a runner takes the job (and again for each re-run). From 1.27 a
// re-run adds a row per job and the per-run route lists the latest attempt's.
struct WorkflowJob {
  int64_t ID = 0;
  int64_t RunID = 0;
  // Up to 1.26 the runner's pickups of the job (0 before the first), from
  // 1.27 the attempt of the run its row belongs to.
  int64_t RunAttempt = 0;
  std::string Name;
  std::string Status;      // queued, waiting, in_progress or completed
  std::string Conclusion;  // with completed: success, failure, cancelled, skipped
  std::string HeadBranch;
  std::string HeadSHA;
  std::vector<std::string> Labels;
  std::string RunnerName;  // set once a runner took the job
  std::string URL;
  std::string HTMLURL;
  base::Time CreatedAt;  // unset times come as 1970-01-01T00:00:00Z
  base::Time StartedAt;
  base::Time CompletedAt;
  std::vector<WorkflowStep> Steps;  // empty where the server gives none
};

struct WorkflowJobList {
  std::vector<WorkflowJob> Jobs;  // in no guaranteed order
  int64_t TotalCount = 0;
  // The list's key in a development version of Gitea; DecodeJobList moves
  // it into Jobs.
  std::vector<WorkflowJob> WorkflowJobs;
};

// Decode one JSON value as DecodeTaskList does.
base::Failure DecodeRunList(std::string_view body, WorkflowRunList* out);
base::Failure DecodeJobList(std::string_view body, WorkflowJobList* out);
base::Failure DecodeRun(std::string_view body, WorkflowRun* out);
base::Failure DecodeJob(std::string_view body, WorkflowJob* out);

// The message of Gitea's JSON error answer ({"message": ..., "url": ...}).
struct APIError {
  std::string Message;
};
base::Failure DecodeAPIError(std::string_view body, APIError* out);

// One commit status. Gitea writes one per job of a run made for a push or a
// pull request, the moment it makes the run, and another as the job goes:
// Context "<workflow> / <job> (<event>)", State (the key "status") pending,
// success, failure, skipped or error, TargetURL the job's page as a path
// under the server's sub-path ("/<sub>/<owner>/<repo>/actions/runs/7/jobs/0"),
// URL the status's API address, ending in the full SHA.
struct CommitStatus {
  int64_t ID = 0;
  std::string State;
  std::string TargetURL;
  std::string URL;
  std::string Context;
};
base::Failure DecodeCommitStatuses(std::string_view body, std::vector<CommitStatus>* out);

// A pull request as /repos/{owner}/{repo}/pulls/{index} gives it: State
// open or closed (a merged one is closed), Head its head branch's name
// (Ref) and commit (SHA: the branch's tip, or refs/pull/<n>/head once the
// branch is gone).
struct PullBranch {
  std::string Ref;
  std::string SHA;
};
struct PullRequest {
  int64_t Number = 0;
  std::string State;
  PullBranch Head;
};
base::Failure DecodePullRequest(std::string_view body, PullRequest* out);

// The server's version as /api/v1/version gives it ("1.26.3", "1.27.0+dev-5").
// Forgejo answers its own number ("11.0.1+gitea-1.22.0") and is read as
// Gitea 1.23: Major and Minor say 1.23, Forgejo is set.
struct ServerVersion {
  std::string Version;
  int64_t Major = 0;  // 0 when the text does not begin with major.minor
  int64_t Minor = 0;
  bool Forgejo = false;
  // At least major.minor.
  bool AtLeast(int64_t major, int64_t minor) const;
};
base::Failure DecodeVersion(std::string_view body, ServerVersion* out);

// The answer of a route that not every server or token is given: Gitea
// before 1.25 lacks it, 1.25 keeps the repository-wide lists to the owner
// and site admins. Refused (401, 403, 404 or 405) comes with the failure the
// client would report for it, so a caller that ignores the flag still fails.
template <class T>
struct [[nodiscard]] Refusable {
  T Value{};
  bool Refused = false;
  base::Failure Err;
  long Status = 0;  // the answer's status when it failed, 0 without one
};

}  // namespace gitea
