// CommitRunsReader: the runs of one commit, for wait --commit.
#include "gitea/commit_runs.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/text.h"
#include "gitea/reading.h"
#include "gitea/round.h"

using base::LowerASCII;
using base::Result;

namespace gitea {

using namespace reading;

namespace {

// Whether `id` is a whole object ID: 40 hex digits (SHA-1) or 64 (SHA-256).
bool wholeObjectID(std::string_view id) { return id.size() == 40 || id.size() == 64; }

// `runs` by run number, largest first, in their order where two are equal.
std::vector<Run> newestFirst(std::vector<Run> runs) {
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run& a, const Run& b) { return a.Number > b.Number; });
  return runs;
}

}  // namespace

void CommitRunsReader::learnSHA(std::string_view id) {
  // The longest whole ID that the given digits begin: 40 digits may still be
  // the start of a SHA-256 ID.
  if (wholeObjectID(id) && id.size() > watched_.FullSHA.size()) watched_.FullSHA = LowerASCII(id);
}

Result<std::vector<Run>> CommitRunsReader::Read(std::string_view repo, std::string_view given) {
  // Gitea writes commit IDs in lower case and matches the run list's filter
  // exactly.
  const std::string sha = LowerASCII(given);
  if (watched_.FullSHA.empty() && wholeObjectID(sha)) watched_.FullSHA = sha;
  // Everything this poll sends ahead, taken where it is needed and dropped
  // at its end.
  Ahead ahead;
  if (source_.Client().HasToken() && !watched_.FullSHA.empty() && !source_.ListsRefused(repo)) {
    if (std::optional<Result<std::vector<Run>>> listed = fromList(repo, sha, ahead)) {
      return std::move(*listed);
    }
  }
  return fromStatuses(repo, sha, ahead);
}

std::optional<Result<std::vector<Run>>> CommitRunsReader::fromList(std::string_view repo,
                                                                   const std::string& sha,
                                                                   Ahead& ahead) {
  const Client& client = source_.Client();
  // 40 digits are a whole SHA-1 ID or the start of a SHA-256 one, which the
  // filter matches to nothing: until a run of the list has it whole, the
  // task list and the statuses go out beside the list, and answer when it
  // has no run.
  const bool unsure = watched_.FullSHA.size() == 40 && !watched_.FullSHAListed;
  // The jobs of the runs found last time go out beside the list.
  Round round(client);
  Pending<WorkflowRunList> pendingList = round.RunsOfCommit(repo, watched_.FullSHA, kPage);
  for (const int64_t id : watched_.Listed) {
    if (!ahead.Jobs[id].Asked()) ahead.Jobs[id] = round.RunJobs(repo, id, kPage);
  }
  if (unsure) {
    ahead.Tasks = round.Tasks(repo, kWaitTasks);
    ahead.Statuses = round.CommitStatuses(repo, sha, kPage);
  }
  round.Send();
  Refusable<WorkflowRunList> list = pendingList.Take();
  if (source_.Refuse(repo, list.Refused)) return std::nullopt;
  if (list.Err) return Result<std::vector<Run>>{{}, list.Err};
  std::vector<const WorkflowRun*> matched;
  watched_.Listed.clear();
  for (const WorkflowRun& r : list.Value.WorkflowRuns) {
    if (!CommitMatches(r.HeadSHA, sha)) continue;
    watched_.FullSHAListed = watched_.FullSHAListed || LowerASCII(r.HeadSHA) == watched_.FullSHA;
    matched.push_back(&r);
    watched_.Listed.push_back(r.ID);
  }
  if (matched.empty() && unsure) return std::nullopt;
  // The jobs of the runs not asked beside the list, all at once.
  Round jobs(client);
  for (const WorkflowRun* r : matched) {
    if (!ahead.Jobs[r->ID].Asked()) ahead.Jobs[r->ID] = jobs.RunJobs(repo, r->ID, kPage);
  }
  jobs.Send();
  std::vector<Run> out;
  for (const WorkflowRun* run : matched) {
    const WorkflowRun& r = *run;
    Pending<WorkflowJobList>& pending = ahead.Jobs[r.ID];
    Refusable<WorkflowJobList> answer =
        pending.Asked() ? pending.Take() : client.RunJobs(repo, r.ID, kPage);
    if (answer.Err) return Result<std::vector<Run>>{{}, answer.Err};
    out.push_back(RunFromRoutes(r, answer.Value.Jobs, {}));
  }
  return Result<std::vector<Run>>{newestFirst(std::move(out)), {}};
}

Result<std::vector<Run>> CommitRunsReader::fromStatuses(std::string_view repo,
                                                        const std::string& sha, Ahead& ahead) {
  const Client& client = source_.Client();
  // The runs read through their own routes last time go out beside the
  // lists, and the version, which tells whether those routes can be had.
  Round round(client);
  if (!ahead.Tasks.Asked()) ahead.Tasks = round.Tasks(repo, kWaitTasks);
  if (!ahead.Statuses.Asked()) ahead.Statuses = round.CommitStatuses(repo, sha, kPage);
  Pending<ServerVersion> version = round.Version();
  for (const int64_t id : watched_.Routed) {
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
      if (const int64_t key = RunIDOfTaskURL(t.URL); key > 0) watched_.OtherRuns.insert(key);
      continue;
    }
    learnSHA(t.HeadSHA);
    ofCommit.push_back(t);
  }
  // The statuses route takes any reference; an unknown one is 404, which
  // here means the commit has no run yet.
  Refusable<std::vector<CommitStatus>> statuses = ahead.Statuses.Take();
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
    return r.AddressKey != 0 && watched_.OtherRuns.contains(r.AddressKey);
  });
  // From 1.26 the addresses hold each run's ID, and the per-run routes, open
  // to anyone who may read the repository, give what neither the tasks nor
  // the statuses tell: the run's number and jobs before a runner takes one,
  // its head commit, and its conclusion, which lets a failed job marked
  // continue-on-error pass (1.27). A run whose route names another commit
  // is not this commit's.
  watched_.Routed.clear();
  (void)version.Take();
  if (!source_.KeysWebLogsByID()) return {newestFirst(std::move(runs)), {}};
  return throughRoutes(repo, sha, std::move(runs), tasks, ofCommit, ahead);
}

Result<std::vector<Run>> CommitRunsReader::throughRoutes(
    std::string_view repo, const std::string& sha, std::vector<Run> runs,
    const std::vector<Task>& tasks, const std::vector<Task>& ofCommit, Ahead& ahead) {
  // Every run's own routes at once, those sent ahead taken as they are.
  std::vector<int64_t> ids;
  Round routes(source_.Client());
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
    auto [byID, err] = source_.RunByID(repo, ids[i], tasks, std::move(ahead.Runs[ids[i]]),
                                       std::move(ahead.Jobs[ids[i]]));
    if (err) return {{}, err};
    if (!byID) {
      // Refused: the tasks and the statuses are all there is.
      out.push_back(std::move(runs[i]));
      continue;
    }
    if (!CommitMatches(byID->HeadSHA, sha)) {
      watched_.OtherRuns.insert(ids[i]);
      continue;
    }
    watched_.Routed.push_back(ids[i]);
    out.push_back(std::move(*byID));
  }
  return {newestFirst(std::move(out)), {}};
}

}  // namespace gitea
