// NewestRunReader: the newest run of a repository, for wait.
#include "gitea/newest_run.h"

#include <optional>
#include <utility>

#include "gitea/reading.h"
#include "gitea/round.h"

namespace gitea {

using namespace reading;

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
  Pending<WorkflowRunList> pendingRuns;
  Pending<WorkflowJobList> guessed;
  int64_t guess = record.NewestID;
  const bool lists = !first && !source_.ListsRefused(repo);
  if (lists) {
    pendingRuns = round.Runs(repo, 1, 1);
    if (guess != 0) guessed = round.RunJobs(repo, guess, kPage);
  }
  round.Send();
  std::optional<Result<std::vector<Task>>> early;
  if (first && client.HasToken() && !source_.RefusalNoted(repo)) {
    (void)version.Take();
    if (!source_.ListsRefused(repo)) {
      // From 1.26 a task's address names its run's ID: in the first poll,
      // the task list came with the version, and its newest run's jobs go
      // out beside the run list.
      Round next(client);
      if (guess == 0 && source_.KeysWebLogsByID()) {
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
      runs = client.Runs(repo, 1, 1);
    }
    if (!source_.Refuse(repo, runs.Refused)) {
      if (runs.Err) return {{}, runs.Err};
      if (runs.Value.WorkflowRuns.empty()) return {};
      const WorkflowRun& newest = runs.Value.WorkflowRuns.front();
      record.NewestID = newest.ID;
      Offer<WorkflowJobList> jobs = guessed.Asked() && guess == newest.ID
                                        ? guessed.Take()
                                        : client.RunJobs(repo, newest.ID, kPage);
      if (!source_.Refuse(repo, jobs.Refused)) {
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

}  // namespace gitea
