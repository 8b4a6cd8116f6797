// RunNumberReader: the run of a number, for log, rerun and doctor.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/actions.h"
#include "gitea/run_source.h"

namespace gitea {

class RunNumberReader {
 public:
  explicit RunNumberReader(RunSource& source) : source_(source) {}

  // Run `number` among the newest `taskLimit` tasks of `repo`, read beside
  // the server's version, which FromTasks needs: a failure of the task
  // list is returned as it is.
  base::Result<Run> Read(std::string_view repo, int64_t number, int64_t taskLimit);

  // Run `number` among `tasks` (the task list), with its ID and its jobs
  // from the run routes where they answer: from Gitea 1.26 the tasks'
  // address names the run's ID; on 1.25 (or a server whose version cannot
  // be read) the run list is searched, which needs a token; before, there
  // are no run routes. Fails with "run %d not found among the latest %d
  // jobs" when no task is of that run.
  base::Result<Run> FromTasks(std::string_view repo, int64_t number, const std::vector<Task>& tasks,
                              int64_t searched);

 private:
  RunSource& source_;
};

}  // namespace gitea
