// ActiveRunsReader: the runs with active jobs of the heavy repositories,
// every one at once, for wait-quiet.
#include "gitea/active_runs.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "gitea/reading.h"
#include "gitea/round.h"

using base::Result;

namespace gitea {

using namespace reading;

std::vector<Run> reading::ActiveRunsOf(std::vector<WorkflowJob> active, const WorkflowRunList& runs,
                                       const std::vector<Task>& tasks) {
  std::map<int64_t, std::vector<WorkflowJob>> byRun;
  for (WorkflowJob& j : active) byRun[j.RunID].push_back(std::move(j));
  std::map<int64_t, const WorkflowRun*> runInfo;
  for (const WorkflowRun& r : runs.WorkflowRuns) runInfo.emplace(r.ID, &r);
  std::vector<Run> out;
  for (auto& [runID, jobs] : byRun) {
    WorkflowRun info;
    if (auto it = runInfo.find(runID); it != runInfo.end()) info = *it->second;
    info.ID = runID;
    out.push_back(RunFromRoutes(info, jobs, tasks));
    out.back().SomeJobs = true;
  }
  // The job list shows a cancelling job of Gitea 1.27 as finished or not at
  // all; the task list still calls it cancelling. Such tasks join their run.
  for (const Run& r : RunsFromTasks(tasks)) {
    for (const Job& j : r.Jobs) {
      if (j.State != JobState::kCancelling) continue;
      auto it =
          std::find_if(out.begin(), out.end(), [&r](const Run& o) { return o.Number == r.Number; });
      if (it == out.end()) {
        Run copy = r;
        copy.Jobs.clear();
        copy.SomeJobs = true;
        out.push_back(std::move(copy));
        it = out.end() - 1;
      }
      const bool listed = std::any_of(it->Jobs.begin(), it->Jobs.end(),
                                      [&j](const Job& o) { return o.Name == j.Name; });
      if (!listed) it->Jobs.push_back(j);
    }
  }
  std::sort(out.begin(), out.end(), [](const Run& a, const Run& b) { return a.Number > b.Number; });
  return out;
}

ActiveRunsReader::Repo& ActiveRunsReader::record(std::string_view repo) {
  auto it = repos_.find(repo);
  if (it == repos_.end()) it = repos_.emplace(std::string(repo), Repo{}).first;
  return it->second;
}

ActivityPoll ActiveRunsReader::Read(std::span<const std::string> repos) {
  // Every repository's task list and active jobs go out together, and the
  // run list (for the jobs' run numbers) of those not read before or busy
  // in the last poll; in the first poll the lists wait for the version,
  // sent beside the task lists (listsRefused).
  struct Read {
    Pending<std::vector<Task>> PendingTasks;
    Pending<WorkflowJobList> PendingActive;
    Pending<WorkflowRunList> PendingRuns;
    Result<std::vector<Task>> Tasks;
    Refusable<WorkflowJobList> Active;
    bool Listed = false;  // Active holds the job list's answer
  };
  // Where the owner's job list serves, it answers the poll (owner_jobs.cc).
  if (owner_.Serves()) {
    if (std::optional<ActivityPoll> poll = owner_.Poll(repos, nullptr)) return std::move(*poll);
  }
  std::vector<Read> reads(repos.size());
  Round first(client_);
  for (size_t i = 0; i < repos.size(); ++i) {
    reads[i].PendingTasks = first.Tasks(repos[i], kQuietTasks);
  }
  Pending<ServerVersion> version;
  if (client_.HasToken()) version = first.Version();
  Pending<std::string> user;
  if (owner_.WantsTokenUser()) user = first.TokenUser();
  first.Send();
  if (version.Asked()) {
    Result<ServerVersion> v = version.Take();
    if (user.Asked()) owner_.Settle(v, user.Take());
  }
  if (owner_.Serves()) {
    std::vector<Result<std::vector<Task>>> tasks;
    for (Read& r : reads) tasks.push_back(r.Tasks = r.PendingTasks.Take());
    if (std::optional<ActivityPoll> poll = owner_.Poll(repos, &tasks)) return std::move(*poll);
  }
  Round lists(client_);
  for (size_t i = 0; i < repos.size(); ++i) {
    const std::string& repo = repos[i];
    if (listsRefused(repo) || record(repo).Unread) continue;
    reads[i].PendingActive = lists.ActiveJobs(repo, kPage);
    if (!record(repo).Listed || record(repo).Busy) {
      reads[i].PendingRuns = lists.Runs(repo, 1, kPage);
    }
  }
  lists.Send();

  for (size_t i = 0; i < repos.size(); ++i) {
    const std::string& repo = repos[i];
    Read& r = reads[i];
    if (r.PendingTasks.Asked()) r.Tasks = r.PendingTasks.Take();
    if (r.Tasks.Err) {
      record(repo).Unread = true;
      continue;
    }
    record(repo).Unread = false;
    if (listsRefused(repo)) continue;
    r.Active = r.PendingActive.Asked() ? r.PendingActive.Take() : client_.ActiveJobs(repo, kPage);
    if (refuse(repo, r.Active.Refused) || r.Active.Err) continue;
    r.Listed = true;
    record(repo).Listed = true;
    // Jobs name their run by ID; its number comes from the run list, asked
    // now unless it went out with the rest.
    if (!r.Active.Value.Jobs.empty() && !r.PendingRuns.Asked()) {
      Round runs(client_);
      r.PendingRuns = runs.Runs(repo, 1, kPage);
      runs.Send();
    }
  }
  for (const std::string& repo : repos) record(repo).Busy = false;
  ActivityPoll poll;
  poll.Repos.resize(repos.size());
  for (size_t i = 0; i < repos.size(); ++i) {
    const std::string& repo = repos[i];
    Read& r = reads[i];
    Result<std::vector<Run>>& out = poll.Repos[i];
    if (r.Tasks.Err) {
      out = {{}, r.Tasks.Err};
      continue;
    }
    if (!r.Listed) {
      // Refused, the task list alone serves; any other failure is the
      // repository's.
      if (r.Active.Err && !r.Active.Refused) {
        out = {{}, r.Active.Err};
      } else {
        out = {RunsFromTasks(r.Tasks.Value), {}};
      }
      continue;
    }
    WorkflowRunList runs;
    if (!r.Active.Value.Jobs.empty()) {
      record(repo).Busy = true;
      Refusable<WorkflowRunList> list = r.PendingRuns.Take();
      if (list.Err && !list.Refused) {
        out = {{}, list.Err};
        continue;
      }
      runs = std::move(list.Value);
    }
    out = {ActiveRunsOf(std::move(r.Active.Value.Jobs), runs, r.Tasks.Value), {}};
  }
  poll.BudgetSpent = client_.BudgetSpent();
  return poll;
}

}  // namespace gitea
