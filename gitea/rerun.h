// Rerunner: asks Gitea to run a run again, then reads the attempt it made.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/actions.h"
#include "gitea/client.h"
#include "gitea/workflow.h"

namespace gitea {

// Whether the server of version `v` has the re-run routes (Gitea 1.26 and
// later); else "rerun needs Gitea 1.26 or later (this server is %s)".
// Forgejo has none of Gitea's. A version that cannot be read fails as read.
base::Failure RerunSupported(const base::Result<ServerVersion>& v);

// One re-run, from the request to the attempt it made. `run` is the run as
// read before (its ID known); the re-run is of every job, of the failed and
// cancelled ones, or of job `jobID`.
class Rerunner {
 public:
  Rerunner(const Client& client, Run run) : client_(client), before_(std::move(run)) {}

  // Sends the re-run, the one POST, and reads the run once after it: the
  // attempt it made (from 1.27 the run's run_attempt; up to 1.26, where
  // the run counts none, the job's: one more than the re-run jobs' runner
  // pickups so far). A refusal fails with Gitea's reason ("re-run of run %d
  // refused: %s"), a route missing with the route's failure.
  base::Result<int64_t> Send(std::string_view repo, Client::RerunScope scope, int64_t jobID);

  // The run at the attempt Send made, with its jobs, for WaitRun. A job
  // counts only once its new attempt shows: from 1.27 the run's attempt is
  // at least the one made; up to 1.26 a re-run job has been seen active
  // since, or has a task other than its old one. Until then it reads as
  // waiting for a runner.
  base::Result<std::optional<Run>> Attempt(std::string_view repo);

 private:
  // The run, its jobs and tasks, read together; and the guard applied.
  base::Result<std::optional<Run>> read(std::string_view repo, WorkflowRun* raw);

  const Client& client_;
  Run before_;
  int64_t attempt_ = 0;
  bool countsAttempts_ = false;         // the server numbers the run's attempts (1.27)
  std::set<int64_t> rerun_;             // up to 1.26: the IDs of the jobs re-run
  std::set<int64_t> seenActive_;        // those seen active since the re-run
  std::map<int64_t, int64_t> oldTask_;  // their task before it
  std::vector<WorkflowJob> lastJobs_;   // the job list of the last read
};

}  // namespace gitea
