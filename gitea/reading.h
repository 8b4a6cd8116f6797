// What the readers of runs (one class a question, over a RunSource) share
// in their files: their page sizes and the run IDs a task list names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gitea/actions.h"
#include "gitea/client.h"

namespace gitea::reading {

// The run routes are read a whole page at a time.
constexpr int64_t kPage = kMaxPage;
// Pages of runs searched for a run's ID at most: the log command looks for
// its run among the newest 100 tasks, and some runs have no task at all.
constexpr int64_t kRunPages = 4;
// Tasks read per poll by wait and by wait-quiet.
constexpr int64_t kWaitTasks = 30;
constexpr int64_t kQuietTasks = 10;

// The runs of one repository with active jobs: `active` (a job list's
// active jobs) joined by run ID to `runs` for their numbers and to `tasks`
// (the task list), and the task list's cancelling jobs (active_runs.cc).
std::vector<Run> ActiveRunsOf(std::vector<WorkflowJob> active, const WorkflowRunList& runs,
                              const std::vector<Task>& tasks);

// The run ID the tasks of run `number` name in their address (Gitea 1.26
// and later), 0 without one.
inline int64_t runIDFromTasks(const std::vector<Task>& tasks, int64_t number) {
  for (const Task& t : tasks) {
    if (t.RunNumber != number) continue;
    if (const int64_t id = RunIDOfTaskURL(t.URL); id > 0) return id;
  }
  return 0;
}

// The run ID the tasks of the largest run number name in their address, 0
// without one.
inline int64_t newestRunID(const std::vector<Task>& tasks) {
  int64_t number = 0;
  for (const Task& t : tasks) number = std::max(number, t.RunNumber);
  return number > 0 ? runIDFromTasks(tasks, number) : 0;
}

}  // namespace gitea::reading
