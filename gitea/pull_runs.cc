// RunReader::PullRequestRuns: the runs of a pull request's head, for wait --pr.
#include "gitea/run_reader.h"

#include <utility>

#include "base/format.h"
#include "gitea/round.h"

namespace gitea {

void RunReader::forgetCommit() {
  fullSHA_.clear();
  fullSHAListed_ = false;
  commitRunIDs_.clear();
  commitRouted_.clear();
  otherCommitRuns_.clear();
}

Result<RunReader::PullRuns> RunReader::PullRequestRuns(std::string_view repo, int64_t number) {
  // The head first: the runs to read are that commit's.
  Round round(client_);
  Pending<PullRequest> pending = round.Pull(repo, number);
  round.Send();
  Offer<PullRequest> pull = pending.Take();
  if (pull.Err) return {{}, pull.Err};
  const bool first = pullHead_.empty();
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
  out.Moved = !first && out.HeadSHA != pullHead_;
  if (out.Moved) forgetCommit();
  pullHead_ = out.HeadSHA;
  // Then its runs, as wait --commit reads them.
  Result<std::vector<Run>> runs = CommitRuns(repo, out.HeadSHA);
  if (runs.Err) return {{}, runs.Err};
  out.Runs = std::move(runs.Value);
  return {std::move(out), {}};
}

}  // namespace gitea
