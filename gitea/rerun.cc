// Rerunner and the re-run routes: the one request that changes anything on
// the server, and the reads of the attempt it made.
#include "gitea/rerun.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "gitea/reading.h"
#include "gitea/round.h"

using base::Failf;
using base::Failure;
using base::Format;
using base::Method;
using base::Response;
using base::Result;

namespace gitea {

using namespace reading;

Failure RerunSupported(const Result<ServerVersion>& v) {
  if (v.Err) return v.Err;
  if (v.Value.Forgejo) {
    return Failf("rerun needs Gitea 1.26 or later (this server is Forgejo %s)", v.Value.Version);
  }
  if (!v.Value.AtLeast(1, 26)) {
    return Failf("rerun needs Gitea 1.26 or later (this server is Gitea %s)", v.Value.Version);
  }
  return {};
}

// The routes of services/actions/rerun.go (routers/api/v1/repo/action.go):
// POST, no body, 201 on success.
Refusable<Client::RerunAnswer> Client::Rerun(std::string_view repo, int64_t runID, RerunScope scope,
                                             int64_t jobID) const {
  std::string path = runPath(repo, runID);
  switch (scope) {
    case RerunScope::kRun:
      path += "/rerun";
      break;
    case RerunScope::kFailed:
      path += "/rerun-failed-jobs";
      break;
    case RerunScope::kJob:
      path += Format("/jobs/%d/rerun", jobID);
      break;
  }
  Refusable<Response> r = request(path, kHeldAnswerLimit, nullptr, {}, Method::kPost);
  RerunAnswer out;
  if (r.Err) {
    // Gitea says why in its JSON error: the run is not done, the token
    // lacks write access, the workflow is disabled.
    APIError why;
    if (!r.Value.Body.empty() && !DecodeAPIError(r.Value.Body, &why)) out.Reason = why.Message;
    return {std::move(out), r.Refused, r.Err, r.Status};
  }
  // The failed jobs' route answers with no body at all.
  if (scope == RerunScope::kRun) {
    if (Failure err = DecodeRun(r.Value.Body, &out.Run)) return {{}, false, err, r.Status};
  } else if (scope == RerunScope::kJob) {
    if (Failure err = DecodeJob(r.Value.Body, &out.Job)) return {{}, false, err, r.Status};
  }
  return {std::move(out), false, {}, r.Status};
}

Result<int64_t> Rerunner::Send(std::string_view repo, Client::RerunScope scope, int64_t jobID) {
  // The jobs it re-runs, as Gitea picks them; the jobs that need them are
  // reset too, and show it by going back to held back.
  for (const Job& j : before_.Jobs) {
    const bool failed = j.State == JobState::kFailure || j.State == JobState::kCancelled;
    if (scope == Client::RerunScope::kRun || (scope == Client::RerunScope::kFailed && failed) ||
        (scope == Client::RerunScope::kJob && j.ID == jobID)) {
      rerun_.insert(j.ID);
      oldTask_[j.ID] = j.TaskID;
    }
  }
  Refusable<Client::RerunAnswer> answer = client_.Rerun(repo, before_.ID, scope, jobID);
  if (answer.Err) {
    if (answer.Status != 404 && !answer.Value.Reason.empty()) {
      return {{}, Failf("re-run of run %d refused: %s", before_.Number, answer.Value.Reason)};
    }
    return {{}, answer.Err};
  }
  // The re-run is made when Gitea answers: the run read now shows it.
  WorkflowRun raw;
  Result<std::optional<Run>> now = read(repo, &raw);
  if (now.Err) return {{}, now.Err};
  if (raw.RunAttempt > 0) {
    countsAttempts_ = true;
    attempt_ = raw.RunAttempt;
    if (scope == Client::RerunScope::kRun)
      attempt_ = std::max(attempt_, answer.Value.Run.RunAttempt);
    if (scope == Client::RerunScope::kJob)
      attempt_ = std::max(attempt_, answer.Value.Job.RunAttempt);
    return {attempt_, {}};
  }
  // Up to 1.26 a job's attempt grows when a runner takes it: the re-run
  // jobs' next one.
  attempt_ = 1;
  for (const WorkflowJob& j : lastJobs_) {
    if (rerun_.contains(j.ID)) attempt_ = std::max(attempt_, j.RunAttempt + 1);
  }
  if (scope == Client::RerunScope::kJob)
    attempt_ = std::max(attempt_, answer.Value.Job.RunAttempt + 1);
  return {attempt_, {}};
}

Result<std::optional<Run>> Rerunner::Attempt(std::string_view repo) {
  WorkflowRun raw;
  return read(repo, &raw);
}

Result<std::optional<Run>> Rerunner::read(std::string_view repo, WorkflowRun* raw) {
  Round round(client_);
  Pending<WorkflowRun> pendingRun = round.RunByID(repo, before_.ID);
  Pending<WorkflowJobList> pendingJobs = round.RunJobs(repo, before_.ID, kPage);
  Pending<std::vector<Task>> pendingTasks = round.Tasks(repo, kWaitTasks);
  round.Send();
  Refusable<WorkflowRun> run = pendingRun.Take();
  if (run.Err) return {{}, run.Err};
  Refusable<WorkflowJobList> jobs = pendingJobs.Take();
  if (jobs.Err) return {{}, jobs.Err};
  Result<std::vector<Task>> tasks = pendingTasks.Take();
  if (tasks.Err) return {{}, tasks.Err};
  *raw = run.Value;
  lastJobs_ = jobs.Value.Jobs;
  Run out = RunFromRoutes(run.Value, jobs.Value.Jobs, tasks.Value);
  // A job whose new attempt has not shown reads as waiting for a runner:
  // the verdict is the attempt's, never the one before.
  const bool stale = countsAttempts_ && run.Value.RunAttempt < attempt_;
  for (Job& j : out.Jobs) {
    if (j.Active()) seenActive_.insert(j.ID);
    const bool old = !countsAttempts_ && rerun_.contains(j.ID) && !seenActive_.contains(j.ID) &&
                     (j.TaskID == 0 || j.TaskID == oldTask_[j.ID]);
    if ((stale || old) && !j.Active()) {
      j.State = JobState::kWaiting;
      j.Word = std::string(StateWord(JobState::kWaiting));
      j.Status = "queued";
      j.Conclusion.clear();
    }
  }
  if (stale) out.Status = "queued";
  return {std::optional<Run>(std::move(out)), {}};
}

}  // namespace gitea
