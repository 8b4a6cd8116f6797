// RunSource: what the readers of runs (one class a question) share: the
// client and its server's version, the repositories whose lists were
// refused, and a run read by its ID or found by its number.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/actions.h"
#include "gitea/client.h"
#include "gitea/round.h"

namespace gitea {

// Whether the server of version `v` is Gitea 1.26 or later, which keys the
// web log route by run ID and job ID; false when the version could not be
// read, and for Forgejo.
bool KeysWebLogsByID(const base::Result<ServerVersion>& v);

// The run routes as one command's readers ask them. The repository-wide
// run and job lists are asked only with a token (Gitea gives them to no one
// else) and only once the server's version says Gitea 1.25 or later or
// cannot be read: Forgejo, read as Gitea 1.23, is asked no run route, as
// its own answer in shapes of their own. A repository whose server or
// token refuses the lists (1.25 without the owner's or an admin's token) is
// not asked for them again for the life of the object; the per-run routes,
// which answer anyone who may read the repository, then serve a run whose
// ID is known. Any other failure of a route is returned.
class RunSource {
 public:
  explicit RunSource(const gitea::Client& client) : client_(client) {}
  RunSource(const RunSource&) = delete;
  RunSource& operator=(const RunSource&) = delete;

  const gitea::Client& Client() const { return client_; }

  // Whether the lists are not to be asked of `repo`: no token, a refusal
  // noted, or a server without them. Waits for the version if need be.
  bool ListsRefused(std::string_view repo) const;
  // Whether a refusal of `repo`'s lists was noted; asks nothing.
  bool RefusalNoted(std::string_view repo) const { return refused_.contains(repo); }
  // Notes a refusal of `repo`'s lists; true when `refused` says there was one.
  bool Refuse(std::string_view repo, bool refused);

  // Whether the server is Gitea 1.26 or later, which keys the web log
  // route by run ID and job ID; false when the version cannot be read, and
  // for Forgejo.
  bool KeysWebLogsByID() const;

  // The run with ID `runID` and its jobs, through the per-run routes, asked
  // together; `run` and `jobs`, where a round sent them already, are taken
  // instead. None when they refuse.
  base::Result<std::optional<Run>> RunByID(std::string_view repo, int64_t runID,
                                           const std::vector<Task>& tasks,
                                           Pending<WorkflowRun> run = {},
                                           Pending<WorkflowJobList> jobs = {});
  // The ID of run `number` from the run list, 0 when it is not among the
  // newest runs or the list is refused.
  base::Result<int64_t> SearchRunID(std::string_view repo, int64_t number);

 private:
  const gitea::Client& client_;
  std::set<std::string, std::less<>> refused_;  // repositories whose lists refused
};

}  // namespace gitea
