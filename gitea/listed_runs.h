// The runs a task list names, with what the run routes say of each.
#pragma once

#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/actions.h"
#include "gitea/client.h"
#include "gitea/workflow.h"

namespace gitea {

// Gives each of `runs` (RunsFromTasks of a task list of `repo`, newest
// first) its ID, status, conclusion, times, head commit, event, title and
// page as the run routes give them, as RunFromRoutes does for wait; its
// jobs stay those of the tasks. `version` is the server's: nothing is asked
// of Forgejo, of a server before Gitea 1.25 or of one whose version could
// not be read. From 1.26 the tasks' address names each run's ID, and each
// run's own route answers anyone who may read the repository (asked for
// the newest 50 runs at most); with a token
// the run list (1.25 gives it to the owner and site admins only), read as
// far back as the oldest of `runs`, up to four pages, is asked instead
// where it takes fewer requests. A refusal leaves the runs as the tasks
// give them; any other failure of a route is returned, the runs filled as
// far as read.
base::Failure FillRunsFromRoutes(const Client& client, std::string_view repo,
                                 const base::Result<ServerVersion>& version,
                                 std::vector<Run>& runs);

}  // namespace gitea
