// RunSource: the refusals it remembers per repository, and a run read by
// its ID or found by its number.
#include "gitea/run_source.h"

#include <utility>

#include "gitea/reading.h"

using base::Result;

namespace gitea {

using namespace reading;

bool RunSource::Refuse(std::string_view repo, bool refused) {
  if (refused) refused_.emplace(repo);
  return refused;
}

bool RunSource::ListsRefused(std::string_view repo) const {
  if (!client_.HasToken()) return true;
  if (RefusalNoted(repo)) return true;
  // Gitea has the lists from 1.25. An unreadable version leaves them to
  // refuse for themselves where they are missing.
  const Result<ServerVersion> v = client_.Version();
  return !v.Err && v.Value.Major != 0 && !v.Value.AtLeast(1, 25);
}

bool KeysWebLogsByID(const Result<ServerVersion>& v) { return !v.Err && v.Value.AtLeast(1, 26); }

bool RunSource::KeysWebLogsByID() const { return gitea::KeysWebLogsByID(client_.Version()); }

Result<std::optional<Run>> RunSource::RunByID(std::string_view repo, int64_t runID,
                                              const std::vector<Task>& tasks,
                                              Pending<WorkflowRun> run,
                                              Pending<WorkflowJobList> jobs) {
  // The run and its jobs go out together, unless they went out before.
  Round round(client_);
  if (!run.Asked()) run = round.RunByID(repo, runID);
  if (!jobs.Asked()) jobs = round.RunJobs(repo, runID, kPage);
  round.Send();
  Refusable<WorkflowRun> gotRun = run.Take();
  if (gotRun.Refused) return {};
  if (gotRun.Err) return {{}, gotRun.Err};
  Refusable<WorkflowJobList> gotJobs = jobs.Take();
  if (gotJobs.Refused) return {};
  if (gotJobs.Err) return {{}, gotJobs.Err};
  return {RunFromRoutes(gotRun.Value, gotJobs.Value.Jobs, tasks), {}};
}

Result<int64_t> RunSource::SearchRunID(std::string_view repo, int64_t number) {
  if (ListsRefused(repo)) return {};
  // Runs come newest first, so the pages go back in time until the run
  // number is passed.
  for (int64_t page = 1; page <= kRunPages; ++page) {
    Refusable<WorkflowRunList> runs = client_.Runs(repo, page, kPage);
    if (Refuse(repo, runs.Refused)) return {};
    if (runs.Err) return {0, runs.Err};
    const std::vector<WorkflowRun>& list = runs.Value.WorkflowRuns;
    for (const WorkflowRun& r : list) {
      if (r.RunNumber == number) return {r.ID, {}};
    }
    if (list.size() < static_cast<size_t>(kPage) || list.back().RunNumber < number) break;
  }
  return {};
}

}  // namespace gitea
