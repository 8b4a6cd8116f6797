// The run routes of Gitea 1.25 and later, and a commit's statuses.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/format.h"
#include "gitea/client.h"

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

// The jobs route's status words are GitHub's: queued is a job waiting for a
// runner, waiting one held back. The server takes several at once.
std::string Client::activeJobsPath(std::string_view repo, int64_t limit, int64_t page) const {
  return Format(
      "/api/v1/repos/%s/%s/actions/jobs?status=queued&status=waiting&status=in_progress"
      "&limit=%d&page=%d",
      PathEscape(owner_), PathEscape(repo), limit, page);
}

Offer<WorkflowRunList> Client::Runs(std::string_view repo, int64_t page, int64_t limit) const {
  return requestJSON(runsPath(repo, page, limit), "run list", &DecodeRunList);
}

Offer<WorkflowRunList> Client::RunsOfCommit(std::string_view repo, std::string_view sha,
                                            int64_t limit) const {
  return requestJSON(runsOfCommitPath(repo, sha, limit), "run list", &DecodeRunList);
}

Offer<std::vector<CommitStatus>> Client::CommitStatuses(std::string_view repo,
                                                        std::string_view sha,
                                                        int64_t limit) const {
  return requestJSON(commitStatusesPath(repo, sha, limit), "commit status list",
                     &DecodeCommitStatuses);
}

Offer<WorkflowRun> Client::RunByID(std::string_view repo, int64_t runID) const {
  return requestJSON(runPath(repo, runID), "run", &DecodeRun);
}

Offer<WorkflowJobList> Client::jobPages(const std::function<std::string(int64_t)>& pathOf,
                                        int64_t limit) const {
  Offer<WorkflowJobList> first = requestJSON(pathOf(1), "job list", &DecodeJobList);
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
  int64_t read = 1, sent = 1;
  Offer<WorkflowJobList> failed;
  for (int64_t page = 2; page <= needed; ++page) {
    for (; sent < std::min(needed, page + kPagesAhead); ++sent) Prefetch({Ask({pathOf(sent + 1)})});
    read = page;
    Offer<WorkflowJobList> next = requestJSON(pathOf(page), "job list", &DecodeJobList);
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
  for (int64_t p = read + 1; p <= sent; ++p) forget(pathOf(p));
  if (failed.Err) return failed;
  return first;
}

Offer<WorkflowJobList> Client::RunJobs(std::string_view repo, int64_t runID, int64_t limit) const {
  return jobPages([&](int64_t page) { return runJobsPath(repo, runID, limit, page); }, limit);
}

Offer<WorkflowJobList> Client::ActiveJobs(std::string_view repo, int64_t limit) const {
  return jobPages([&](int64_t page) { return activeJobsPath(repo, limit, page); }, limit);
}

}  // namespace gitea
