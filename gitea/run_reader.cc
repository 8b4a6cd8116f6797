// RunReader: runs from the task list and the run routes, with the refusals
// remembered.
#include "gitea/run_reader.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "base/format.h"
#include "gitea/round.h"

namespace gitea {
namespace {

// The run routes are read a whole page at a time.
constexpr int64_t kPage = kMaxPage;
// Pages of runs searched for a run's ID at most: the log command looks for
// its run among the newest 100 tasks, and some runs have no task at all.
constexpr int64_t kRunPages = 4;
// Tasks read per poll by wait and by wait-quiet.
constexpr int64_t kWaitTasks = 30;
constexpr int64_t kQuietTasks = 10;

// The run ID the tasks of run `number` name in their address (Gitea 1.26
// and later), 0 without one.
int64_t runIDFromTasks(const std::vector<Task>& tasks, int64_t number) {
  for (const Task& t : tasks) {
    if (t.RunNumber != number) continue;
    if (const int64_t id = RunIDOfTaskURL(t.URL); id > 0) return id;
  }
  return 0;
}

// The run ID the tasks of the largest run number name in their address, 0
// without one.
int64_t newestRunID(const std::vector<Task>& tasks) {
  int64_t number = 0;
  for (const Task& t : tasks) number = std::max(number, t.RunNumber);
  return number > 0 ? runIDFromTasks(tasks, number) : 0;
}

}  // namespace

bool RunReader::refuse(std::string_view repo, bool refused) {
  if (refused) refused_.emplace(repo);
  return refused;
}

bool RunReader::listsRefused(std::string_view repo) const {
  if (!client_.HasToken() || refused_.contains(repo)) return true;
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

Result<std::optional<Run>> RunReader::NewestRun(std::string_view repo) {
  // The task list, the newest run and, as the newest is most likely still
  // the run found last time, that run's jobs, all in one round trip. The
  // first poll sends the version beside the task list, and the lists once
  // it has answered (listsRefused).
  const bool first = !client_.VersionKnown();
  Round round(client_);
  Pending<std::vector<Task>> pendingTasks = round.Tasks(repo, kWaitTasks);
  Pending<ServerVersion> version = round.Version();
  Pending<WorkflowRunList> pendingRuns;
  Pending<WorkflowJobList> guessed;
  int64_t guess = 0;
  if (auto it = newestID_.find(repo); it != newestID_.end()) guess = it->second;
  const bool lists = !first && !listsRefused(repo);
  if (lists) {
    pendingRuns = round.Runs(repo, 1, 1);
    if (guess != 0) guessed = round.RunJobs(repo, guess, kPage);
  }
  round.Send();
  std::optional<Result<std::vector<Task>>> early;
  if (first && client_.HasToken() && !refused_.contains(repo)) {
    (void)version.Take();
    if (!listsRefused(repo)) {
      // From 1.26 a task's address names its run's ID: in the first poll,
      // the task list came with the version, and its newest run's jobs go
      // out beside the run list.
      Round next(client_);
      if (guess == 0 && KeysWebLogsByID()) {
        early = pendingTasks.Take();
        guess = newestRunID(early->Value);
      }
      pendingRuns = next.Runs(repo, 1, 1);
      if (guess != 0) guessed = next.RunJobs(repo, guess, kPage);
      next.Send();
    }
  }

  auto [tasks, tasksErr] = early ? std::move(*early) : pendingTasks.Take();
  if (tasksErr) return {{}, tasksErr};
  std::vector<Run> fromTasks = RunsFromTasks(tasks);

  if (pendingRuns.Asked()) {
    Offer<WorkflowRunList> runs = pendingRuns.Take();
    // The run list holds runs no runner has taken a job of, so its newest
    // run is never older than the task list's, unless it was answered
    // first: then it is asked again.
    if (!runs.Err && !fromTasks.empty() &&
        (runs.Value.WorkflowRuns.empty() ||
         runs.Value.WorkflowRuns.front().RunNumber < fromTasks.front().Number)) {
      runs = client_.Runs(repo, 1, 1);
    }
    if (!refuse(repo, runs.Refused)) {
      if (runs.Err) return {{}, runs.Err};
      if (runs.Value.WorkflowRuns.empty()) return {};
      const WorkflowRun& newest = runs.Value.WorkflowRuns.front();
      newestID_[std::string(repo)] = newest.ID;
      Offer<WorkflowJobList> jobs = guessed.Asked() && guess == newest.ID
                                        ? guessed.Take()
                                        : client_.RunJobs(repo, newest.ID, kPage);
      if (!refuse(repo, jobs.Refused)) {
        if (jobs.Err) return {{}, jobs.Err};
        return {RunFromRoutes(newest, jobs.Value.Jobs, tasks), {}};
      }
    }
  }
  if (fromTasks.empty()) return {};
  // Without the lists, a server that names the run's ID in the task's
  // address still lets anyone read that run and its jobs.
  Run& newest = fromTasks.front();
  // With a token the lists answer from 1.26 on: refused, the server is older
  // and its addresses hold the run number.
  if (!client_.HasToken()) {
    if (version.Asked()) (void)version.Take();
    if (KeysWebLogsByID()) {
      if (const int64_t id = runIDFromTasks(tasks, newest.Number); id > 0) {
        auto [run, err] = runByID(repo, id, tasks);
        if (err) return {{}, err};
        if (run && run->Number == newest.Number) return {std::move(*run), {}};
      }
    }
  }
  return {std::move(newest), {}};
}

namespace {

// The runs of one repository with active jobs: `active` (the job list's
// active jobs, by run ID) joined to the run list's `runs` for their
// numbers and to `tasks`, and the task list's cancelling jobs.
std::vector<Run> activeRunsOf(std::vector<WorkflowJob> active, const WorkflowRunList& runs,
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
  }
  // The job list shows a cancelling job of Gitea 1.27 as finished or not at
  // all; the task list still calls it cancelling. Such tasks join their run.
  for (const Run& r : RunsFromTasks(tasks)) {
    for (const Job& j : r.Jobs) {
      if (j.State != JobState::kCancelling) continue;
      auto it = std::find_if(out.begin(), out.end(),
                             [&r](const Run& o) { return o.Number == r.Number; });
      if (it == out.end()) {
        Run copy = r;
        copy.Jobs.clear();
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

}  // namespace

ActivityPoll RunReader::ActiveRuns(std::span<const std::string> repos) {
  // Every repository's task list and active jobs go out together, and the
  // run list (for the jobs' run numbers) of those not read before or busy
  // in the last poll; in the first poll the lists wait for the version,
  // sent beside the task lists (listsRefused).
  struct Read {
    Pending<std::vector<Task>> PendingTasks;
    Pending<WorkflowJobList> PendingActive;
    Pending<WorkflowRunList> PendingRuns;
    Result<std::vector<Task>> Tasks;
    Offer<WorkflowJobList> Active;
    bool Listed = false;  // Active holds the job list's answer
  };
  std::vector<Read> reads(repos.size());
  Round first(client_);
  for (size_t i = 0; i < repos.size(); ++i) {
    reads[i].PendingTasks = first.Tasks(repos[i], kQuietTasks);
  }
  Pending<ServerVersion> version;
  if (client_.HasToken()) version = first.Version();
  first.Send();
  if (version.Asked()) (void)version.Take();
  Round lists(client_);
  for (size_t i = 0; i < repos.size(); ++i) {
    const std::string& repo = repos[i];
    if (listsRefused(repo) || unread_.contains(repo)) continue;
    reads[i].PendingActive = lists.ActiveJobs(repo, kPage);
    if (!listed_.contains(repo) || busy_.contains(repo)) {
      reads[i].PendingRuns = lists.Runs(repo, 1, kPage);
    }
  }
  lists.Send();

  for (size_t i = 0; i < repos.size(); ++i) {
    const std::string& repo = repos[i];
    Read& r = reads[i];
    r.Tasks = r.PendingTasks.Take();
    if (r.Tasks.Err) {
      unread_.emplace(repo);
      continue;
    }
    unread_.erase(repo);
    if (listsRefused(repo)) continue;
    r.Active = r.PendingActive.Asked() ? r.PendingActive.Take() : client_.ActiveJobs(repo, kPage);
    if (refuse(repo, r.Active.Refused) || r.Active.Err) continue;
    r.Listed = true;
    listed_.emplace(repo);
    // Jobs name their run by ID; its number comes from the run list, asked
    // now unless it went out with the rest.
    if (!r.Active.Value.Jobs.empty() && !r.PendingRuns.Asked()) {
      Round runs(client_);
      r.PendingRuns = runs.Runs(repo, 1, kPage);
      runs.Send();
    }
  }
  for (const std::string& repo : repos) busy_.erase(repo);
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
      busy_.emplace(repo);
      Offer<WorkflowRunList> list = r.PendingRuns.Take();
      if (list.Err && !list.Refused) {
        out = {{}, list.Err};
        continue;
      }
      runs = std::move(list.Value);
    }
    out = {activeRunsOf(std::move(r.Active.Value.Jobs), runs, r.Tasks.Value), {}};
  }
  poll.BudgetSpent = client_.BudgetSpent();
  return poll;
}

namespace {

// Whether `id` is a whole object ID: 40 hex digits (SHA-1) or 64 (SHA-256).
bool wholeObjectID(std::string_view id) { return id.size() == 40 || id.size() == 64; }

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void RunReader::learnSHA(std::string_view id) {
  // The longest whole ID that the given digits begin: 40 digits may still be
  // the start of a SHA-256 ID.
  if (wholeObjectID(id) && id.size() > fullSHA_.size()) fullSHA_ = lowerCase(id);
}

Result<std::vector<Run>> RunReader::CommitRuns(std::string_view repo, std::string_view given) {
  // Gitea writes commit IDs in lower case and matches the run list's filter
  // exactly.
  const std::string sha = lowerCase(given);
  if (fullSHA_.empty() && wholeObjectID(sha)) fullSHA_ = sha;
  // Everything this poll sends ahead, taken where it is needed and dropped
  // at its end.
  Ahead ahead;
  // 40 digits are a whole SHA-1 ID or the start of a SHA-256 one, which the
  // filter matches to nothing: until a run of the list has it whole, the
  // task list and the statuses go out beside the list, and answer when it
  // has no run.
  const bool unsure = fullSHA_.size() == 40 && !fullSHAListed_;
  if (client_.HasToken() && !fullSHA_.empty() && !listsRefused(repo)) {
    // The jobs of the runs found last time go out beside the list.
    Round round(client_);
    Pending<WorkflowRunList> pendingList = round.RunsOfCommit(repo, fullSHA_, kPage);
    for (const int64_t id : commitRunIDs_) {
      if (!ahead.Jobs[id].Asked()) ahead.Jobs[id] = round.RunJobs(repo, id, kPage);
    }
    if (unsure) {
      ahead.Tasks = round.Tasks(repo, kWaitTasks);
      ahead.Statuses = round.CommitStatuses(repo, sha, kPage);
    }
    round.Send();
    Offer<WorkflowRunList> list = pendingList.Take();
    if (!refuse(repo, list.Refused)) {
      if (list.Err) return {{}, list.Err};
      std::vector<const WorkflowRun*> matched;
      commitRunIDs_.clear();
      for (const WorkflowRun& r : list.Value.WorkflowRuns) {
        if (!CommitMatches(r.HeadSHA, sha)) continue;
        fullSHAListed_ = fullSHAListed_ || lowerCase(r.HeadSHA) == fullSHA_;
        matched.push_back(&r);
        commitRunIDs_.push_back(r.ID);
      }
      if (!matched.empty() || !unsure) {
        Round jobs(client_);
        for (const WorkflowRun* r : matched) {
          if (!ahead.Jobs[r->ID].Asked()) ahead.Jobs[r->ID] = jobs.RunJobs(repo, r->ID, kPage);
        }
        jobs.Send();
        std::vector<Run> out;
        for (const WorkflowRun* run : matched) {
          const WorkflowRun& r = *run;
          Pending<WorkflowJobList>& pending = ahead.Jobs[r.ID];
          Offer<WorkflowJobList> answer =
              pending.Asked() ? pending.Take() : client_.RunJobs(repo, r.ID, kPage);
          if (answer.Err) return {{}, answer.Err};
          out.push_back(RunFromRoutes(r, answer.Value.Jobs, {}));
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const Run& a, const Run& b) { return a.Number > b.Number; });
        return {std::move(out), {}};
      }
    }
  }
  return commitRunsFromStatuses(repo, sha, ahead);
}

Result<std::vector<Run>> RunReader::commitRunsFromStatuses(std::string_view repo,
                                                           const std::string& sha, Ahead& ahead) {
  // The runs read through their own routes last time go out beside the
  // lists, and the version, which tells whether those routes can be had.
  Round round(client_);
  if (!ahead.Tasks.Asked()) ahead.Tasks = round.Tasks(repo, kWaitTasks);
  if (!ahead.Statuses.Asked()) ahead.Statuses = round.CommitStatuses(repo, sha, kPage);
  Pending<ServerVersion> version = round.Version();
  for (const int64_t id : commitRouted_) {
    if (!ahead.Runs[id].Asked()) ahead.Runs[id] = round.RunByID(repo, id);
    if (!ahead.Jobs[id].Asked()) ahead.Jobs[id] = round.RunJobs(repo, id, kPage);
  }
  round.Send();
  auto [tasks, tasksErr] = ahead.Tasks.Take();
  if (tasksErr) return {{}, tasksErr};
  std::vector<Task> ofCommit;
  for (const Task& t : tasks) {
    if (!CommitMatches(t.HeadSHA, sha)) {
      // A status may name a run whose tasks are of another commit (a push
      // the server handled after the branch had moved on): that run is not
      // this commit's, whatever its statuses say.
      if (const int64_t key = RunIDOfTaskURL(t.URL); key > 0) otherCommitRuns_.insert(key);
      continue;
    }
    learnSHA(t.HeadSHA);
    ofCommit.push_back(t);
  }
  // The statuses route takes any reference; an unknown one is 404, which
  // here means the commit has no run yet.
  Offer<std::vector<CommitStatus>> statuses = ahead.Statuses.Take();
  if (statuses.Err && !statuses.Refused) return {{}, statuses.Err};
  std::vector<CommitStatus> mine;
  for (CommitStatus& st : statuses.Value) {
    // The address ends in the commit the status is of: a branch or tag
    // that happens to look like the SHA names another commit.
    const std::string_view url = st.URL;
    const std::string_view tail = url.substr(url.rfind('/') + 1);
    if (!CommitMatches(tail, sha)) continue;
    learnSHA(tail);
    mine.push_back(std::move(st));
  }
  std::vector<Run> runs = RunsOfCommit(mine, ofCommit);
  std::erase_if(runs, [this](const Run& r) {
    return r.AddressKey != 0 && otherCommitRuns_.contains(r.AddressKey);
  });
  // From 1.26 the addresses hold each run's ID, and the per-run routes, open
  // to anyone who may read the repository, give what neither the tasks nor
  // the statuses tell: the run's number and jobs before a runner takes one,
  // its head commit, and its conclusion, which lets a failed job marked
  // continue-on-error pass (1.27). A run whose route names another commit
  // is not this commit's.
  commitRouted_.clear();
  (void)version.Take();
  if (!KeysWebLogsByID()) {
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.Number > b.Number; });
    return {std::move(runs), {}};
  }
  std::vector<int64_t> ids;
  Round routes(client_);
  for (const Run& r : runs) {
    const int64_t id = r.AddressKey != 0 ? r.AddressKey : runIDFromTasks(ofCommit, r.Number);
    ids.push_back(id);
    if (id <= 0) continue;
    if (!ahead.Runs[id].Asked()) ahead.Runs[id] = routes.RunByID(repo, id);
    if (!ahead.Jobs[id].Asked()) ahead.Jobs[id] = routes.RunJobs(repo, id, kPage);
  }
  routes.Send();
  std::vector<Run> out;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (ids[i] <= 0) {
      out.push_back(std::move(runs[i]));
      continue;
    }
    auto [byID, err] = runByID(repo, ids[i], tasks, &ahead);
    if (err) return {{}, err};
    if (!byID) {
      // Refused: the tasks and the statuses are all there is.
      out.push_back(std::move(runs[i]));
      continue;
    }
    if (!CommitMatches(byID->HeadSHA, sha)) {
      otherCommitRuns_.insert(ids[i]);
      continue;
    }
    commitRouted_.push_back(ids[i]);
    out.push_back(std::move(*byID));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Run& a, const Run& b) { return a.Number > b.Number; });
  return {std::move(out), {}};
}

Result<int64_t> RunReader::searchRunID(std::string_view repo, int64_t number) {
  if (listsRefused(repo)) return {};
  // Runs come newest first, so the pages go back in time until the run
  // number is passed.
  for (int64_t page = 1; page <= kRunPages; ++page) {
    Offer<WorkflowRunList> runs = client_.Runs(repo, page, kPage);
    if (refuse(repo, runs.Refused)) return {};
    if (runs.Err) return {0, runs.Err};
    const std::vector<WorkflowRun>& list = runs.Value.WorkflowRuns;
    for (const WorkflowRun& r : list) {
      if (r.RunNumber == number) return {r.ID, {}};
    }
    if (list.size() < static_cast<size_t>(kPage) || list.back().RunNumber < number) break;
  }
  return {};
}

Result<Run> RunReader::RunOfNumber(std::string_view repo, int64_t number, int64_t taskLimit) {
  // The version tells whether the tasks' address holds the run's ID (1.26
  // and later) or only the run list has it (1.25, with a token): it goes
  // out with the task list, and the list waits for it rather than be asked
  // of a server that needs it not.
  Round round(client_);
  Pending<std::vector<Task>> pending = round.Tasks(repo, taskLimit);
  Pending<ServerVersion> version = round.Version();
  round.Send();
  auto [tasks, err] = pending.Take();
  if (err) return {{}, err};
  (void)version.Take();
  return RunOf(repo, number, tasks, taskLimit);
}

Result<Run> RunReader::RunOf(std::string_view repo, int64_t number, const std::vector<Task>& tasks,
                             int64_t searched) {
  std::vector<Run> fromTasks = RunsFromTasks(tasks);
  auto it = std::find_if(fromTasks.begin(), fromTasks.end(),
                         [number](const Run& r) { return r.Number == number; });
  if (it == fromTasks.end()) {
    return {{}, Failf("run %d not found among the latest %d jobs", number, searched)};
  }
  // The run's ID: in the tasks' address from 1.26 on; before, only the run
  // list has it (from 1.25), and only a token may read that. A version
  // that cannot be read leaves the list to tell.
  const Result<ServerVersion> version = client_.Version();
  const bool known = !version.Err;
  int64_t runID = known && version.Value.AtLeast(1, 26) ? runIDFromTasks(tasks, number) : 0;
  if (runID == 0 && client_.HasToken() && (!known || version.Value.AtLeast(1, 25))) {
    auto [id, err] = searchRunID(repo, number);
    if (err) return {{}, err};
    runID = id;
  }
  if (runID == 0) return {std::move(*it), {}};
  // The log wants the jobs only, not the run's state.
  Offer<WorkflowJobList> jobs = client_.RunJobs(repo, runID, kPage);
  if (jobs.Refused) return {std::move(*it), {}};
  if (jobs.Err) return {{}, jobs.Err};
  WorkflowRun run;
  run.ID = runID;
  run.RunNumber = number;
  return {RunFromRoutes(run, jobs.Value.Jobs, tasks), {}};
}

}  // namespace gitea
