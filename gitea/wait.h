// The waiting loops: on the newest run of one repository, and on the active
// jobs of a set of repositories.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "base/failure.h"
#include "gitea/actions.h"

namespace gitea {

// Fetches the newest run of a repository, none when it has no run. A
// failure returned here ends the loop that called it.
using RunFetcher = std::function<base::Result<std::optional<Run>>(std::string_view repo)>;
// One poll of the active runs of a set of repositories: for each, in the
// order asked, the runs that have active jobs or the failure that kept
// them; and whether a request of the poll was cut short by the budget.
struct ActivityPoll {
  std::vector<base::Result<std::vector<Run>>> Repos;
  bool BudgetSpent = false;
};
// Polls the active runs of `repos`, all at once.
using ActivityFetcher = std::function<ActivityPoll(std::span<const std::string> repos)>;
// Receives one line of text without a line end; may be empty.
using ProgressSink = std::function<void(std::string_view)>;

// Polls in a row that may fail in transit (Failure::FailedInTransit) once
// a poll has answered: each is said through progress ("gitea unreachable
// (%v), retrying...") and the next poll asks again; the one after them
// ends the loop with its failure. A first poll's failure, and any failure
// of another kind, ends it at once.
constexpr int kTransitRetries = 3;

struct RunOutcome {
  bool Finished = false;    // the newest run has no active job
  bool Green = false;       // and went well (Run::Green)
  Run Watched;              // that run as last fetched
  bool FailedFast = false;  // failFast ended it at a failed job of an active run
};

// The first job of `run`, in the order its jobs were made, that failed;
// nullptr when none has.
const Job* FirstFailed(const Run& run);

// Polls `repo` until its newest run is finished, sleeping `interval`
// between polls and giving up (Finished false) when the next sleep would
// carry the elapsed time past `timeout`. A fetch failure is returned as it
// is, but for those in transit kTransitRetries allows (Watched is then the
// run as last read); a repository without any run fails with "repo has no
// Actions runs". With `failFast`, a poll that finds a failed job in a run
// still active ends the wait there (Finished false, FailedFast true): the
// run is red whatever its other jobs do.
base::Result<RunOutcome> WaitRun(std::string_view repo, const RunFetcher& fetch,
                                 base::Duration interval, base::Duration timeout,
                                 const ProgressSink& progress, base::Clock& clock,
                                 bool failFast = false);

// Fetches the runs of one commit, newest first; none before the server
// made one.
using CommitFetcher = std::function<base::Result<std::vector<Run>>(std::string_view repo)>;

struct CommitOutcome {
  bool Seen = false;         // a run of the commit showed
  bool Finished = false;     // every watched run is finished
  bool Green = false;        // and every one went well
  std::vector<Run> Watched;  // the commit's runs as last fetched, newest first
  // failFast ended it while a run was active: Watched[FailedRun] has a
  // failed job.
  bool FailedFast = false;
  size_t FailedRun = 0;
};

// Polls `repo` until every run of commit `sha` is finished, as WaitRun
// does: a poll that finds none hands progress "no run for commit %s yet,
// waiting...", one with an active run the still-active line of the newest
// active one. A run that shows up while the others are finished is waited
// for too. Seen stays false when the budget ran out before any run showed.
// `sha` is read at every poll, after the fetch: a fetcher that follows a
// moved pull request head changes it. Failures in transit are retried as
// WaitRun retries them. With `failFast`, as WaitRun: while any run is
// active, the first run (newest first) with a failed job ends the wait.
base::Result<CommitOutcome> WaitCommit(std::string_view repo, const std::string& sha,
                                       const CommitFetcher& fetch, base::Duration interval,
                                       base::Duration timeout, const ProgressSink& progress,
                                       base::Clock& clock, bool failFast = false);

// The jobs of `runs` that load the build machine: those running, being
// cancelled or waiting for a runner, and those held back while another job
// of their run runs or waits for a runner (needs: will start them soon). A
// run of nothing but held-back jobs waits for an approval or a concurrency
// group and loads nothing. Newest first: jobs without a task by job ID,
// then by task.
struct LoadingJob {
  int64_t RunNumber = 0;
  const Job* Loading = nullptr;  // points into the runs given
  int64_t Index = -1;            // Run::IndexOf the job
  int64_t RunID = 0;             // 0: not known
};
std::vector<LoadingJob> LoadingJobs(const std::vector<Run>& runs);

// One loading job of a poll, apart from its descriptor.
struct ActiveJob {
  std::string Repo;
  int64_t RunNumber = 0;
  Job Loading;
  int64_t Index = -1;  // the job's index in its run; -1 where not known
  int64_t RunID = 0;   // 0: not known
};

// One poll of WaitQuiet: the loading jobs of all repositories.
struct ActiveCount {
  int64_t Count = 0;                     // jobs, not runs
  std::vector<std::string> Descriptors;  // "repo#run(state)", one per job
  base::Failure Err;                     // every repository failed; then 0 and none
  std::vector<ActiveJob> Jobs;           // the same jobs, in the same order
};

// Counts the loading jobs of `poll`, the answers for `repos`, in the given
// order. A repository that could not be read counts as idle (one missing
// or private repository must not block every push) and is handed to
// `unread` with its failure; but when every repository failed the poll has
// checked nothing, and fails with "repo: cause" of the last one.
ActiveCount CountActive(
    std::span<const std::string> repos, const ActivityPoll& poll,
    const std::function<void(std::string_view repo, const base::Failure&)>& unread);

// How WaitQuiet ended: quiet, or not (the time ran out, or a request the
// budget cut short left a repository unread: BudgetSpent), with the count
// of the last poll that was counted (none before the first).
struct QuietOutcome {
  bool Quiet = false;
  bool BudgetSpent = false;
  ActiveCount Last;
  int64_t Counted = 0;  // polls counted
};

// Polls the active runs of every one of `repos` at once until at most
// `maxActive` jobs load the machine (Quiet), or until the next sleep would
// pass `timeout`. A poll in which the budget cut a request short and a
// repository could not be read ends the wait at once, uncounted: the time
// is spent. Each repository that cannot be read is warned about once,
// through `warn` ("warning: cannot check %s (%v)"); a poll that could read
// none ends the loop with its failure. A poll in which a repository failed
// in transit is not counted but retried, as WaitRun retries a fetch, once
// a poll has been counted; past kTransitRetries, or in the first poll, it
// is counted as any other. A negative maximum is never reached.
base::Result<QuietOutcome> WaitQuiet(std::span<const std::string> repos, int64_t maxActive,
                                     const ActivityFetcher& fetch, base::Duration interval,
                                     base::Duration timeout, const ProgressSink& progress,
                                     const ProgressSink& warn, base::Clock& clock);

}  // namespace gitea
