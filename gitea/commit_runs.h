// CommitRunsReader: the runs of one commit, for wait --commit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/actions.h"
#include "gitea/round.h"
#include "gitea/run_source.h"

namespace gitea {

class CommitRunsReader {
 public:
  explicit CommitRunsReader(RunSource& source) : source_(source) {}

  // The runs whose head commit begins with `sha` (7 to 64 hex digits),
  // newest first; none before the server has made one. With a token and
  // the full SHA, the run list filtered by commit (1.25 and later) and each
  // run's jobs; else the task list's newest 30 tasks and the commit's
  // statuses, which Gitea writes the moment it makes a run for a push or a
  // pull request, and from 1.26 each run's own routes. A run whose route or
  // tasks name another head commit is never among them, whatever a status
  // says. The full SHA, once seen, is kept for the next polls.
  base::Result<std::vector<Run>> Read(std::string_view repo, std::string_view sha);

  // Forgets what it knows of the commit it watched: the next Read starts
  // afresh.
  void Forget() { watched_ = {}; }

 private:
  // What the reader knows of the commit it watches from the polls before.
  struct Watched {
    std::string FullSHA;          // the commit's whole ID, once known
    bool FullSHAListed = false;   // a run of the run list had FullSHA whole
    std::vector<int64_t> Listed;  // the runs the run list gave last
    std::vector<int64_t> Routed;  // the runs read through their own routes last
    // The address keys (run number up to 1.25, run ID from 1.26) of runs
    // seen to be of another commit, which a status of this one may still
    // name.
    std::set<int64_t> OtherRuns;
  };
  // Requests of one poll sent ahead of their use, by run ID, and dropped
  // with it where no step took them.
  struct Ahead {
    Pending<std::vector<Task>> Tasks;
    Pending<std::vector<CommitStatus>> Statuses;
    std::map<int64_t, Pending<WorkflowRun>> Runs;
    std::map<int64_t, Pending<WorkflowJobList>> Jobs;
  };
  // The runs of the commit from the run list filtered by the full SHA, and
  // their jobs; none when the list refuses, or when it has no run and the
  // full SHA may yet be longer: the task list and statuses then serve.
  std::optional<base::Result<std::vector<Run>>> fromList(std::string_view repo,
                                                         const std::string& sha, Ahead& ahead);
  // The runs of the commit without the run list: those of its tasks and
  // statuses, each through its own routes where the server has them.
  base::Result<std::vector<Run>> fromStatuses(std::string_view repo, const std::string& sha,
                                              Ahead& ahead);
  // `runs` (of the commit's tasks `ofCommit` and its statuses; `tasks` all
  // the task list gave) each read through its own routes where its ID is
  // known and they answer; a run they give of another commit is dropped.
  base::Result<std::vector<Run>> throughRoutes(std::string_view repo, const std::string& sha,
                                               std::vector<Run> runs,
                                               const std::vector<Task>& tasks,
                                               const std::vector<Task>& ofCommit, Ahead& ahead);
  // Keeps `id`, a whole object ID the watched SHA begins, as the full SHA.
  void learnSHA(std::string_view id);

  RunSource& source_;
  Watched watched_;
};

}  // namespace gitea
