// OwnerJobs: a wait-quiet poll through the owner-wide job list.
#include "gitea/owner_jobs.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/text.h"
#include "gitea/actions.h"
#include "gitea/reading.h"
#include "gitea/round.h"

using base::Failure;
using base::LowerASCII;
using base::Result;

namespace gitea {

using namespace reading;

namespace {

// The segment of `s` before its last "/", and the one after it.
std::pair<std::string_view, std::string_view> lastSegment(std::string_view s) {
  const size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return {{}, s};
  return {s.substr(0, slash), s.substr(slash + 1)};
}

bool running(const WorkflowJob& j) { return j.Status == "in_progress"; }

}  // namespace

JobRepo RepoOfJobURL(std::string_view url) {
  const size_t at = url.rfind("/actions/jobs/");
  if (at == std::string_view::npos) return {};
  const auto [head, repo] = lastSegment(url.substr(0, at));
  const auto [repos, owner] = lastSegment(head);
  if (!repos.ends_with("/api/v1/repos") || owner.empty() || repo.empty()) return {};
  return {std::string(owner), std::string(repo)};
}

int64_t RunNumberOfJobPage(std::string_view page) {
  constexpr std::string_view kRuns = "/actions/runs/";
  const size_t at = page.rfind(kRuns);
  if (at == std::string_view::npos) return 0;
  const std::string_view rest = page.substr(at + kRuns.size());
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end == rest.data() || n <= 0) return 0;
  return rest.substr(static_cast<size_t>(end - rest.data())).starts_with("/jobs/") ? n : 0;
}

void OwnerJobs::Settle(const Result<ServerVersion>& version, Refusable<std::string> user) {
  if (route_ != Route::kUnsettled) return;
  if (!client_.HasToken() || version.Err || version.Value.Forgejo ||
      !version.Value.AtLeast(1, 25)) {
    route_ = Route::kNone;
    return;
  }
  // The user route lists the token's user's own repositories: it serves
  // only when that user owns the heavy ones. A user that cannot be read
  // (a token without the read:user scope) leaves the organisation's.
  const bool own = !user.Err && LowerASCII(user.Value) == LowerASCII(client_.Owner());
  route_ = own ? Route::kUser : Route::kOrganisation;
  numbersInPages_ = !version.Value.AtLeast(1, 26);
  cancelling_ = version.Value.AtLeast(1, 27);
}

OwnerJobs::Repo& OwnerJobs::record(std::string_view repo) {
  const std::string key = LowerASCII(repo);
  auto it = repos_.find(key);
  if (it == repos_.end()) it = repos_.emplace(key, Repo{}).first;
  return it->second;
}

std::optional<ActivityPoll> OwnerJobs::Poll(std::span<const std::string> repos,
                                            const std::vector<Result<std::vector<Task>>>* tasks) {
  if (!Serves()) return std::nullopt;
  // Read per repository as it goes: its task list (given, or asked), the
  // entries of the owner's list that name it, and what it failed with.
  struct Read {
    Pending<std::vector<Task>> PendingTasks;
    std::optional<Result<std::vector<Task>>> Tasks;
    std::vector<WorkflowJob> Active;
    Failure Err;
  };
  std::vector<Read> reads(repos.size());
  if (tasks != nullptr) {
    for (size_t i = 0; i < repos.size() && i < tasks->size(); ++i) reads[i].Tasks = (*tasks)[i];
  }

  // The list, and beside it the task lists a repository needs whatever the
  // list says: one never read, one with a running job whose task it did not
  // show, or (1.27) any.
  Round first(client_);
  Pending<WorkflowJobList> pendingList = first.OwnerActiveJobs(route_ == Route::kUser, kPage);
  for (size_t i = 0; i < repos.size(); ++i) {
    const Repo& known = record(repos[i]);
    const bool unseen = std::any_of(known.Running.begin(), known.Running.end(),
                                    [](const auto& seen) { return seen.second.Task == 0; });
    if (reads[i].Tasks || (known.Read && !unseen && !cancelling_)) continue;
    reads[i].PendingTasks = first.Tasks(repos[i], kQuietTasks);
  }
  first.Send();
  Refusable<WorkflowJobList> list = pendingList.Take();
  if (list.Refused) {
    route_ = Route::kNone;
    return std::nullopt;
  }
  std::map<std::string, size_t> index;  // of repos, by lower-cased name
  for (size_t i = 0; i < repos.size(); ++i) index.emplace(LowerASCII(repos[i]), i);
  const std::string owner = LowerASCII(client_.Owner());
  for (WorkflowJob& j : list.Value.Jobs) {
    const JobRepo of = RepoOfJobURL(j.URL);
    if (LowerASCII(of.Owner) != owner) continue;
    if (auto it = index.find(LowerASCII(of.Repo)); it != index.end()) {
      if (numbersInPages_) {
        if (const int64_t n = RunNumberOfJobPage(j.HTMLURL); n > 0) numbers_[j.RunID] = n;
      }
      reads[it->second].Active.push_back(std::move(j));
    }
  }

  // What the list leaves to learn: the task of a job that began running
  // since the last poll, and the number of a run not seen before.
  Round second(client_);
  std::map<int64_t, std::pair<size_t, Pending<WorkflowRun>>> runs;  // by run ID
  for (size_t i = 0; i < repos.size(); ++i) {
    Read& r = reads[i];
    if (list.Err) {
      r.Err = list.Err;
      continue;
    }
    if (r.PendingTasks.Asked()) r.Tasks = r.PendingTasks.Take();
    if (r.Tasks && r.Tasks->Err) {
      r.Err = r.Tasks->Err;
      continue;
    }
    const Repo& known = record(repos[i]);
    // A job seen running without its task (a task list read before the
    // runner's task showed, or too short to hold it) is asked again, as
    // every poll asked it before.
    const bool started = std::any_of(r.Active.begin(), r.Active.end(), [&known](const auto& j) {
      if (!running(j)) return false;
      const auto seen = known.Running.find(j.ID);
      return seen == known.Running.end() || seen->second.Started != j.StartedAt ||
             seen->second.Task == 0;
    });
    if (!r.Tasks && started) r.PendingTasks = second.Tasks(repos[i], kQuietTasks);
    for (const WorkflowJob& j : r.Active) {
      if (numbers_.contains(j.RunID) || runs.contains(j.RunID)) continue;
      runs.emplace(j.RunID, std::make_pair(i, second.RunByID(repos[i], j.RunID)));
    }
  }
  second.Send();
  for (auto& [runID, asked] : runs) {
    Refusable<WorkflowRun> run = asked.second.Take();
    // A run gone meanwhile keeps no number, as a run missing from the
    // repository's run list does; any other failure is its repository's.
    if (run.Err && !run.Refused && !reads[asked.first].Err) reads[asked.first].Err = run.Err;
    if (!run.Err) numbers_[runID] = run.Value.RunNumber;
  }

  ActivityPoll poll;
  poll.Repos.resize(repos.size());
  for (size_t i = 0; i < repos.size(); ++i) {
    Read& r = reads[i];
    Result<std::vector<Run>>& out = poll.Repos[i];
    if (r.PendingTasks.Asked()) r.Tasks = r.PendingTasks.Take();
    if (r.Tasks && r.Tasks->Err && !r.Err) r.Err = r.Tasks->Err;
    Repo& known = record(repos[i]);
    if (r.Tasks && r.Tasks->Err) known.Read = false;
    if (r.Err) {
      out = {{}, r.Err};
      continue;
    }
    known.Read = true;
    WorkflowRunList numbered;
    for (const WorkflowJob& j : r.Active) {
      WorkflowRun info;
      info.ID = j.RunID;
      if (auto n = numbers_.find(j.RunID); n != numbers_.end()) info.RunNumber = n->second;
      numbered.WorkflowRuns.push_back(std::move(info));
    }
    // Without a task list read now, the tasks of the running jobs are the
    // ones seen before, each as the list would show it.
    std::vector<Task> taskList;
    if (r.Tasks) {
      taskList = r.Tasks->Value;
    } else {
      for (const WorkflowJob& j : r.Active) {
        const auto seen = known.Running.find(j.ID);
        if (!running(j) || seen == known.Running.end() || seen->second.Task <= 0) continue;
        Task t;
        t.ID = seen->second.Task;
        t.Name = j.Name;
        t.Status = "running";
        if (auto n = numbers_.find(j.RunID); n != numbers_.end()) t.RunNumber = n->second;
        taskList.push_back(std::move(t));
      }
    }
    // Jobs of one run that share a name have no task of their own in the
    // model, whatever the task list says (RunFromRoutes): -1, settled.
    std::map<int64_t, Seen> seenNow;
    for (const WorkflowJob& j : r.Active) {
      if (!running(j)) continue;
      const bool twin = std::any_of(r.Active.begin(), r.Active.end(), [&j](const WorkflowJob& o) {
        return o.RunID == j.RunID && o.Name == j.Name && o.ID != j.ID;
      });
      seenNow[j.ID] = {twin ? -1 : 0, j.StartedAt};
    }
    out = {ActiveRunsOf(std::move(r.Active), numbered, taskList), {}};
    for (const Run& run : out.Value) {
      for (const Job& j : run.Jobs) {
        if (auto s = seenNow.find(j.ID); s != seenNow.end() && s->second.Task == 0) {
          s->second.Task = j.TaskID;
        }
      }
    }
    known.Running = std::move(seenNow);
  }
  poll.BudgetSpent = client_.BudgetSpent();
  return poll;
}

}  // namespace gitea
