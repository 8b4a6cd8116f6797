// The run routes of Gitea 1.25 and later, and a commit's statuses.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "base/format.h"
#include "gitea/client.h"
#include "gitea/round.h"

using base::Format;

namespace gitea {

// Gitea answers a list asked without a page with every row, so the page is
// always sent; a limit of 0 or less is 30 there, and one above 50 is 50.
std::string Client::runsPath(std::string_view repo, int64_t page, int64_t limit) const {
  return Format("/api/v1/repos/%s/%s/actions/runs?limit=%d&page=%d", PathEscape(owner_),
                PathEscape(repo), limit, page);
}

std::string Client::runsOfCommitPath(std::string_view repo, std::string_view sha,
                                     int64_t limit) const {
  return Format("/api/v1/repos/%s/%s/actions/runs?head_sha=%s&limit=%d&page=1", PathEscape(owner_),
                PathEscape(repo), PathEscape(sha), limit);
}

std::string Client::commitStatusesPath(std::string_view repo, std::string_view sha,
                                       int64_t limit) const {
  return Format("/api/v1/repos/%s/%s/commits/%s/statuses?limit=%d&page=1", PathEscape(owner_),
                PathEscape(repo), PathEscape(sha), limit);
}

std::string Client::runPath(std::string_view repo, int64_t runID) const {
  return Format("/api/v1/repos/%s/%s/actions/runs/%d", PathEscape(owner_), PathEscape(repo), runID);
}

std::string Client::runJobsPath(std::string_view repo, int64_t runID, int64_t limit,
                                int64_t page) const {
  return Format("/api/v1/repos/%s/%s/actions/runs/%d/jobs?limit=%d&page=%d", PathEscape(owner_),
                PathEscape(repo), runID, limit, page);
}

namespace {

// The job lists' status words are GitHub's: queued is a job waiting for a
// runner, waiting one held back. The server takes several at once.
constexpr std::string_view kActiveStates = "status=queued&status=waiting&status=in_progress";

}  // namespace

std::string Client::activeJobsPath(std::string_view repo, int64_t limit, int64_t page) const {
  return Format("/api/v1/repos/%s/%s/actions/jobs?%s&limit=%d&page=%d", PathEscape(owner_),
                PathEscape(repo), kActiveStates, limit, page);
}

// The owner-wide lists take the repository job list's status words and
// pages (the same ListJobs of the server); the token's user's is its own,
// no owner in the path.
std::string Client::ownerActiveJobsPath(bool tokenUser, int64_t limit, int64_t page) const {
  if (tokenUser)
    return Format("/api/v1/user/actions/jobs?%s&limit=%d&page=%d", kActiveStates, limit, page);
  return Format("/api/v1/orgs/%s/actions/jobs?%s&limit=%d&page=%d", PathEscape(owner_),
                kActiveStates, limit, page);
}

std::string Client::pullPath(std::string_view repo, int64_t number) const {
  return Format("/api/v1/repos/%s/%s/pulls/%d", PathEscape(owner_), PathEscape(repo), number);
}

// Each a round of one.
namespace {
template <class T>
typename Taken<T>::Type now(Round& round, Pending<T> pending) {
  round.Send();
  return pending.Take();
}
}  // namespace

Refusable<WorkflowRunList> Client::Runs(std::string_view repo, int64_t page, int64_t limit) const {
  Round round(*this);
  return now(round, round.Runs(repo, page, limit));
}

Refusable<WorkflowRunList> Client::RunsOfCommit(std::string_view repo, std::string_view sha,
                                                int64_t limit) const {
  Round round(*this);
  return now(round, round.RunsOfCommit(repo, sha, limit));
}

Refusable<std::vector<CommitStatus>> Client::CommitStatuses(std::string_view repo,
                                                            std::string_view sha,
                                                            int64_t limit) const {
  Round round(*this);
  return now(round, round.CommitStatuses(repo, sha, limit));
}

Refusable<PullRequest> Client::Pull(std::string_view repo, int64_t number) const {
  Round round(*this);
  return now(round, round.Pull(repo, number));
}

Refusable<WorkflowRun> Client::RunByID(std::string_view repo, int64_t runID) const {
  Round round(*this);
  return now(round, round.RunByID(repo, runID));
}

Refusable<WorkflowJobList> Client::readJobs(Pages& pages, int64_t limit) {
  Refusable<WorkflowJobList> first = pages.TakeJSON(1, "job list", &DecodeJobList);
  // A matrix may make hundreds of jobs, and a page holds at most 50 (a
  // limit of 0 or less is 30): a full page is followed by the others the
  // count tells of.
  const int64_t size = limit <= 0 ? 30 : std::min(limit, kMaxPage);
  if (first.Err || static_cast<int64_t>(first.Value.Jobs.size()) < size) return first;
  const int64_t total = first.Value.TotalCount;
  const int64_t needed =
      total > 0 ? std::min((total + size - 1) / size, kMaxListPages) : kMaxListPages;
  std::set<int64_t> seen;
  for (const WorkflowJob& j : first.Value.Jobs) seen.insert(j.ID);
  std::vector<WorkflowJob>& jobs = first.Value.Jobs;
  int64_t sent = 1;
  Refusable<WorkflowJobList> failed;
  for (int64_t page = 2; page <= needed; ++page) {
    for (; sent < std::min(needed, page + kPagesAhead); ++sent) pages.Start(sent + 1);
    Refusable<WorkflowJobList> next = pages.TakeJSON(page, "job list", &DecodeJobList);
    if (next.Err) {
      failed = std::move(next);
      break;
    }
    size_t fresh = 0;
    for (WorkflowJob& j : next.Value.Jobs) {
      if (!seen.insert(j.ID).second) continue;
      jobs.push_back(std::move(j));
      ++fresh;
    }
    // A short page is the last; a page of jobs already seen is a server
    // that ignores the page and would answer the same one forever.
    if (static_cast<int64_t>(next.Value.Jobs.size()) < size || fresh == 0) break;
  }
  // The pages sent ahead and not read go with `pages`.
  if (failed.Err) return failed;
  return first;
}

Refusable<WorkflowJobList> Client::RunJobs(std::string_view repo, int64_t runID,
                                           int64_t limit) const {
  Round round(*this);
  return now(round, round.RunJobs(repo, runID, limit));
}

Refusable<WorkflowJobList> Client::ActiveJobs(std::string_view repo, int64_t limit) const {
  Round round(*this);
  return now(round, round.ActiveJobs(repo, limit));
}

Refusable<WorkflowJobList> Client::OwnerActiveJobs(bool tokenUser, int64_t limit) const {
  Round round(*this);
  return now(round, round.OwnerActiveJobs(tokenUser, limit));
}

}  // namespace gitea
