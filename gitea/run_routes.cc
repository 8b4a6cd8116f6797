// RunRoutes: the newest run's jobs, the jobs no runner has taken, and job
// IDs, each from the run routes with the refusals remembered.
#include "gitea/run_routes.h"

#include <algorithm>
#include <utility>

namespace gitea {
namespace {

// The most rows a page of the run routes holds.
constexpr int64_t kPage = 50;
// Pages of runs JobIDs reads at most: the log command looks for its run
// among the newest 100 tasks, and some runs have no task at all.
constexpr int64_t kRunPages = 4;

std::vector<Task> prepend(std::vector<Task> front, std::vector<Task> rest) {
  front.insert(front.end(), std::make_move_iterator(rest.begin()),
               std::make_move_iterator(rest.end()));
  return front;
}

}  // namespace

bool RunRoutes::refuse(std::string_view repo, bool refused) {
  if (refused) refused_.emplace(repo);
  return refused;
}

Result<std::vector<Task>> RunRoutes::WithNewestRun(std::string_view repo, std::vector<Task> tasks) {
  if (Refused(repo)) return {std::move(tasks), {}};
  Offer<RunList> runs = client_.Runs(repo, 1, 1);
  if (refuse(repo, runs.Refused)) return {std::move(tasks), {}};
  if (runs.Err) return {{}, runs.Err};
  if (runs.Value.WorkflowRuns.empty()) return {std::move(tasks), {}};
  const Run& run = runs.Value.WorkflowRuns.front();
  // A run older than the task list's newest has nothing to add.
  if (!tasks.empty() && run.RunNumber < tasks.front().RunNumber) return {std::move(tasks), {}};
  Offer<JobList> jobs = client_.RunJobs(repo, run.ID, kPage);
  if (refuse(repo, jobs.Refused)) return {std::move(tasks), {}};
  if (jobs.Err) return {{}, jobs.Err};
  std::vector<Task> untasked = UntaskedJobs(tasks, run, jobs.Value.Jobs);
  return {prepend(std::move(untasked), std::move(tasks)), {}};
}

Result<std::vector<Task>> RunRoutes::WithPendingJobs(std::string_view repo,
                                                     std::vector<Task> tasks) {
  if (Refused(repo)) return {std::move(tasks), {}};
  Offer<JobList> pending = client_.PendingJobs(repo, kPage);
  if (refuse(repo, pending.Refused)) return {std::move(tasks), {}};
  if (pending.Err) return {{}, pending.Err};
  if (pending.Value.Jobs.empty()) return {std::move(tasks), {}};
  // Jobs name their run by ID; its number comes from the run list.
  Offer<RunList> runs = client_.Runs(repo, 1, kPage);
  if (refuse(repo, runs.Refused)) return {std::move(tasks), {}};
  if (runs.Err) return {{}, runs.Err};
  std::vector<Task> entries = PendingEntries(pending.Value.Jobs, runs.Value.WorkflowRuns);
  return {prepend(std::move(entries), std::move(tasks)), {}};
}

Result<std::vector<int64_t>> RunRoutes::JobIDs(std::string_view repo, int64_t runNumber,
                                               std::string_view name) {
  if (Refused(repo)) return {};
  // Runs come newest first, so the pages go back in time until the run
  // number is passed.
  int64_t runID = -1;
  for (int64_t page = 1; page <= kRunPages && runID < 0; ++page) {
    Offer<RunList> runs = client_.Runs(repo, page, kPage);
    if (refuse(repo, runs.Refused)) return {};
    if (runs.Err) return {{}, runs.Err};
    const std::vector<Run>& list = runs.Value.WorkflowRuns;
    for (const Run& r : list) {
      if (r.RunNumber == runNumber) runID = r.ID;
    }
    if (list.size() < static_cast<size_t>(kPage) || list.back().RunNumber < runNumber) break;
  }
  if (runID < 0) return {};
  Offer<JobList> jobs = client_.RunJobs(repo, runID, kPage);
  if (refuse(repo, jobs.Refused)) return {};
  if (jobs.Err) return {{}, jobs.Err};
  std::vector<int64_t> ids;
  for (const Job& j : jobs.Value.Jobs) {
    if (j.Name == name) ids.push_back(j.ID);
  }
  std::sort(ids.begin(), ids.end());
  return {std::move(ids), {}};
}

}  // namespace gitea
