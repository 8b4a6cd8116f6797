// RunNumberReader: the run of a number, for log, rerun and doctor.
#include "gitea/number_run.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "gitea/reading.h"
#include "gitea/round.h"

using base::Failf;
using base::Result;

namespace gitea {

using namespace reading;

Result<Run> RunNumberReader::Read(std::string_view repo, int64_t number, int64_t taskLimit) {
  // The version tells whether the tasks' address holds the run's ID (1.26
  // and later) or only the run list has it (1.25, with a token): it goes
  // out with the task list, and the list waits for it rather than be asked
  // of a server that needs it not.
  Round round(source_.Client());
  Pending<std::vector<Task>> pending = round.Tasks(repo, taskLimit);
  Pending<ServerVersion> version = round.Version();
  round.Send();
  auto [tasks, err] = pending.Take();
  if (err) return {{}, err};
  (void)version.Take();
  return FromTasks(repo, number, tasks, taskLimit);
}

Result<Run> RunNumberReader::FromTasks(std::string_view repo, int64_t number,
                                       const std::vector<Task>& tasks, int64_t searched) {
  const Client& client = source_.Client();
  std::vector<Run> fromTasks = RunsFromTasks(tasks);
  auto it = std::find_if(fromTasks.begin(), fromTasks.end(),
                         [number](const Run& r) { return r.Number == number; });
  if (it == fromTasks.end()) {
    return {{}, Failf("run %d not found among the latest %d jobs", number, searched)};
  }
  // The run's ID: in the tasks' address from 1.26 on; before, only the run
  // list has it (from 1.25), and only a token may read that. A version
  // that cannot be read leaves the list to tell.
  const Result<ServerVersion> version = client.Version();
  const bool known = !version.Err;
  int64_t runID = known && version.Value.AtLeast(1, 26) ? runIDFromTasks(tasks, number) : 0;
  if (runID == 0 && client.HasToken() && (!known || version.Value.AtLeast(1, 25))) {
    auto [id, err] = source_.SearchRunID(repo, number);
    if (err) return {{}, err};
    runID = id;
  }
  if (runID == 0) return {std::move(*it), {}};
  // The log wants the jobs only, not the run's state.
  Refusable<WorkflowJobList> jobs = client.RunJobs(repo, runID, kPage);
  if (jobs.Refused) return {std::move(*it), {}};
  if (jobs.Err) return {{}, jobs.Err};
  WorkflowRun run;
  run.ID = runID;
  run.RunNumber = number;
  return {RunFromRoutes(run, jobs.Value.Jobs, tasks), {}};
}

}  // namespace gitea
