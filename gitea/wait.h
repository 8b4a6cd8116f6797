// The waiting loops: on the newest run of one repository, and on the active
// jobs of a set of repositories.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "base/failure.h"
#include "gitea/records.h"

namespace gitea {

// Fetches the tasks of a repository, newest first (as Client::Tasks delivers
// them). The caller decides what a fetch failure means: a failure returned
// here ends the loop that called it.
using TaskFetcher = std::function<Result<std::vector<Task>>(std::string_view repo)>;
// Receives one line of progress text without a line end; may be empty.
using ProgressSink = std::function<void(std::string_view)>;

struct RunOutcome {
  bool Finished = false;   // the newest run has no active job
  bool Green = false;      // every job of that run is OK
  std::vector<Task> Jobs;  // that run's jobs as last fetched, newest first
};

// Polls `repo` until its newest run has no active job, sleeping `interval`
// between polls and giving up (Finished false) when the next sleep would
// carry the elapsed time past `timeout`. A fetch failure is returned as it
// is; a repository without any task fails with "repo has no Actions runs".
Result<RunOutcome> WaitRun(std::string_view repo, const TaskFetcher& fetch, Duration interval,
                           Duration timeout, const ProgressSink& progress, Clock& clock);

// One poll of WaitQuiet: the active jobs of all repositories.
struct ActiveCount {
  int64_t Count = 0;                     // active jobs, not runs
  std::vector<std::string> Descriptors;  // "repo#run(status)", one per job
  Failure Err;                           // "repo: cause"; then 0 and none
};

// Counts the active jobs of `repos` in the given order. The first fetch
// failure stops the count and is wrapped with the repository's name.
ActiveCount CountActive(std::span<const std::string> repos, const TaskFetcher& fetch);

// Polls CountActive until at most `maxActive` jobs are active (Value true),
// or until the next sleep would pass `timeout` (Value false). A negative
// maximum is never reached.
Result<bool> WaitQuiet(std::span<const std::string> repos, int64_t maxActive,
                       const TaskFetcher& fetch, Duration interval, Duration timeout,
                       const ProgressSink& progress, Clock& clock);

}  // namespace gitea
