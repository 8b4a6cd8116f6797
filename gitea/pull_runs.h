// PullRunsReader: the runs of a pull request's head, for wait --pr.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/actions.h"
#include "gitea/commit_runs.h"
#include "gitea/run_source.h"

namespace gitea {

// The runs of a pull request's head commit, with that commit; Moved says
// that a push moved the head since the poll before.
struct PullRuns {
  std::string HeadSHA;
  bool Moved = false;
  std::vector<Run> Runs;
};

class PullRunsReader {
 public:
  explicit PullRunsReader(RunSource& source) : source_(source), commit_(source) {}

  // The runs of pull request `number`'s head commit, as CommitRunsReader
  // reads them. The pull request is read afresh at every call: a push to
  // its branch moves the head, and Moved then says that the runs are the
  // new head's. An unknown pull request fails as the server refuses it;
  // one that is closed when first read fails with "pull request %d is
  // closed" (a later poll keeps to its head: a merge ends no wait).
  base::Result<PullRuns> Read(std::string_view repo, int64_t number);

 private:
  RunSource& source_;
  CommitRunsReader commit_;  // reads the head's runs, and forgets them when it moves
  std::string head_;         // the head commit it read last
};

}  // namespace gitea
