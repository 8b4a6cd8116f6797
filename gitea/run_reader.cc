// RunReader: the refusals it remembers per repository, and a run read by
// its ID.
#include "gitea/run_reader.h"

#include <utility>

#include "gitea/reading.h"
#include "gitea/round.h"

namespace gitea {

using namespace reading;

RunReader::Repo& RunReader::record(std::string_view repo) {
  auto it = repos_.find(repo);
  if (it == repos_.end()) it = repos_.emplace(std::string(repo), Repo{}).first;
  return it->second;
}

bool RunReader::refuse(std::string_view repo, bool refused) {
  if (refused) record(repo).ListsRefused = true;
  return refused;
}

bool RunReader::listsRefused(std::string_view repo) const {
  if (!client_.HasToken()) return true;
  if (auto it = repos_.find(repo); it != repos_.end() && it->second.ListsRefused) return true;
  // Gitea has the lists from 1.25. An unreadable version leaves them to
  // refuse for themselves where they are missing.
  const Result<ServerVersion> v = client_.Version();
  return !v.Err && v.Value.Major != 0 && !v.Value.AtLeast(1, 25);
}

bool KeysWebLogsByID(const Result<ServerVersion>& v) { return !v.Err && v.Value.AtLeast(1, 26); }

bool RunReader::KeysWebLogsByID() { return gitea::KeysWebLogsByID(client_.Version()); }

Result<std::optional<Run>> RunReader::runByID(std::string_view repo, int64_t runID,
                                              const std::vector<Task>& tasks, Ahead* ahead) {
  // The run and its jobs go out together, unless they went out before.
  Ahead here;
  if (ahead == nullptr) ahead = &here;
  Round round(client_);
  if (!ahead->Runs[runID].Asked()) ahead->Runs[runID] = round.RunByID(repo, runID);
  if (!ahead->Jobs[runID].Asked()) ahead->Jobs[runID] = round.RunJobs(repo, runID, kPage);
  round.Send();
  Offer<WorkflowRun> run = ahead->Runs[runID].Take();
  if (run.Refused) return {};
  if (run.Err) return {{}, run.Err};
  Offer<WorkflowJobList> jobs = ahead->Jobs[runID].Take();
  if (jobs.Refused) return {};
  if (jobs.Err) return {{}, jobs.Err};
  return {RunFromRoutes(run.Value, jobs.Value.Jobs, tasks), {}};
}

}  // namespace gitea
