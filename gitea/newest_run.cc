// NewestRunReader: the newest run of a repository, for wait.
#include "gitea/newest_run.h"

#include <optional>
#include <utility>

#include "gitea/reading.h"
#include "gitea/round.h"

using base::Result;

namespace gitea {

using namespace reading;

NewestRunReader::Lists NewestRunReader::askLists(Round& round, std::string_view repo,
                                                 int64_t guess) {
  Lists out;
  out.Runs = round.Runs(repo, 1, 1);
  out.Guess = guess;
  if (guess != 0) out.Guessed = round.RunJobs(repo, guess, kPage);
  return out;
}

Result<std::optional<Run>> NewestRunReader::Read(std::string_view repo) {
  const Client& client = source_.Client();
  Repo& record = repos_[std::string(repo)];
  // The task list, the newest run and, as the newest is most likely still
  // the run found last time, that run's jobs, all in one round trip. The
  // first poll sends the version beside the task list, and the lists once
  // it has answered (ListsRefused).
  const bool first = !client.VersionKnown();
  Round round(client);
  Pending<std::vector<Task>> pendingTasks = round.Tasks(repo, kWaitTasks);
  Pending<ServerVersion> version = round.Version();
  Lists lists;
  if (!first && !source_.ListsRefused(repo)) lists = askLists(round, repo, record.NewestID);
  round.Send();
  std::optional<Result<std::vector<Task>>> early;
  if (first && client.HasToken() && !source_.RefusalNoted(repo)) {
    (void)version.Take();
    if (!source_.ListsRefused(repo)) {
      // From 1.26 a task's address names its run's ID: in the first poll,
      // the task list came with the version, and its newest run's jobs go
      // out beside the run list.
      int64_t guess = record.NewestID;
      if (guess == 0 && source_.KeysWebLogsByID()) {
        early = pendingTasks.Take();
        guess = newestRunID(early->Value);
      }
      Round next(client);
      lists = askLists(next, repo, guess);
      next.Send();
    }
  }

  auto [tasks, tasksErr] = early ? std::move(*early) : pendingTasks.Take();
  if (tasksErr) return {{}, tasksErr};
  std::vector<Run> fromTasks = RunsFromTasks(tasks);
  if (lists.Runs.Asked()) {
    if (std::optional<Result<std::optional<Run>>> listed =
            fromLists(repo, record, lists, tasks, fromTasks)) {
      return std::move(*listed);
    }
  }
  if (fromTasks.empty()) return {};
  // Without the lists, a server that names the run's ID in the task's
  // address still lets anyone read that run and its jobs.
  Run& newest = fromTasks.front();
  // With a token the lists answer from 1.26 on: refused, the server is older
  // and its addresses hold the run number.
  if (!client.HasToken()) {
    if (version.Asked()) (void)version.Take();
    if (source_.KeysWebLogsByID()) {
      if (const int64_t id = runIDFromTasks(tasks, newest.Number); id > 0) {
        auto [run, err] = source_.RunByID(repo, id, tasks);
        if (err) return {{}, err};
        if (run && run->Number == newest.Number) return {std::move(*run), {}};
      }
    }
  }
  return {std::move(newest), {}};
}

std::optional<Result<std::optional<Run>>> NewestRunReader::fromLists(
    std::string_view repo, Repo& record, Lists& lists, const std::vector<Task>& tasks,
    const std::vector<Run>& fromTasks) {
  const Client& client = source_.Client();
  Refusable<WorkflowRunList> runs = lists.Runs.Take();
  // The run list holds runs no runner has taken a job of, so its newest run
  // is never older than the task list's, unless it was answered first: then
  // it is asked again.
  if (!runs.Err && !fromTasks.empty() &&
      (runs.Value.WorkflowRuns.empty() ||
       runs.Value.WorkflowRuns.front().RunNumber < fromTasks.front().Number)) {
    runs = client.Runs(repo, 1, 1);
  }
  if (source_.Refuse(repo, runs.Refused)) return std::nullopt;
  if (runs.Err) return Result<std::optional<Run>>{{}, runs.Err};
  if (runs.Value.WorkflowRuns.empty()) return Result<std::optional<Run>>{};
  const WorkflowRun& newest = runs.Value.WorkflowRuns.front();
  record.NewestID = newest.ID;
  Refusable<WorkflowJobList> jobs = lists.Guessed.Asked() && lists.Guess == newest.ID
                                        ? lists.Guessed.Take()
                                        : client.RunJobs(repo, newest.ID, kPage);
  if (source_.Refuse(repo, jobs.Refused)) return std::nullopt;
  if (jobs.Err) return Result<std::optional<Run>>{{}, jobs.Err};
  return Result<std::optional<Run>>{RunFromRoutes(newest, jobs.Value.Jobs, tasks), {}};
}

}  // namespace gitea
