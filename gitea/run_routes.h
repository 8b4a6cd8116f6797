// RunRoutes: the run routes as one command uses them beside the task list,
// which holds only the jobs a runner has taken.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gitea/client.h"
#include "base/failure.h"
#include "gitea/records.h"

namespace gitea {

// Asks the run routes of one repository at a time. A repository whose server
// or token refuses one of them (Gitea before 1.25; 1.25 without the owner's
// or an admin's token) is not asked again for the life of the object, and
// the methods then hand back what the task list alone gives. Any other
// failure of a route is returned.
class RunRoutes {
 public:
  explicit RunRoutes(const Client& client) : client_(client) {}

  // `tasks` (the task list, newest first) with an entry in front for each
  // job of the repository's newest run that has no task in it (see
  // UntaskedJobs), so that the newest run is the first entry's even when no
  // runner has taken any of its jobs. Two requests: the newest run, its jobs.
  Result<std::vector<Task>> WithNewestRun(std::string_view repo, std::vector<Task> tasks);

  // `tasks` with an entry in front for each job of the repository that no
  // runner has taken (see PendingEntries). One request, and a second for the
  // run numbers when there are such jobs.
  Result<std::vector<Task>> WithPendingJobs(std::string_view repo, std::vector<Task> tasks);

  // The IDs of the jobs named `name` in the run numbered `runNumber`,
  // smallest first; empty when the routes are refused or the run is not
  // among the repository's newest 200 runs.
  Result<std::vector<int64_t>> JobIDs(std::string_view repo, int64_t runNumber,
                                      std::string_view name);

  // Whether `repo` refused a route so far.
  bool Refused(std::string_view repo) const { return refused_.contains(repo); }

 private:
  // Notes a refusal of `repo`; true when `refused` says there was one.
  bool refuse(std::string_view repo, bool refused);

  const Client& client_;
  std::set<std::string, std::less<>> refused_;
};

}  // namespace gitea
