// PullRunsReader: the runs of a pull request's head, for wait --pr.
#include "gitea/pull_runs.h"

#include <utility>

#include "base/format.h"
#include "gitea/round.h"

using base::Failf;
using base::Result;

namespace gitea {

Result<PullRuns> PullRunsReader::Read(std::string_view repo, int64_t number) {
  // The head first: the runs to read are that commit's.
  Round round(source_.Client());
  Pending<PullRequest> pending = round.Pull(repo, number);
  round.Send();
  Refusable<PullRequest> pull = pending.Take();
  if (pull.Err) return {{}, pull.Err};
  const bool first = head_.empty();
  if (first && pull.Value.State != "open") {
    return {{}, Failf("pull request %d is %s", number, pull.Value.State)};
  }
  if (pull.Value.Head.SHA.empty()) {
    return {{}, Failf("pull request %d has no head commit", number)};
  }
  PullRuns out;
  out.HeadSHA = std::move(pull.Value.Head.SHA);
  // A moved head is another commit: what was learnt of the old one (its
  // runs, its full SHA) must not count for the new.
  out.Moved = !first && out.HeadSHA != head_;
  if (out.Moved) commit_.Forget();
  head_ = out.HeadSHA;
  // Then its runs, as wait --commit reads them.
  Result<std::vector<Run>> runs = commit_.Read(repo, out.HeadSHA);
  if (runs.Err) return {{}, runs.Err};
  out.Runs = std::move(runs.Value);
  return {std::move(out), {}};
}

}  // namespace gitea
