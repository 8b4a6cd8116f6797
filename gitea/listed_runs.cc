// FillRunsFromRoutes: the runs of the runs command, with the run routes'
// fields where the server gives them.
#include "gitea/listed_runs.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "gitea/reading.h"
#include "gitea/round.h"

using base::Failure;
using base::Result;

namespace gitea {

using namespace reading;

namespace {

// `run` as RunFromRoutes makes it from `route`: the route's fields, and the
// tasks' where the route leaves one empty.
void takeRoute(Run& run, const WorkflowRun& route) {
  const auto take = [](std::string& field, const std::string& value) {
    if (!value.empty()) field = value;
  };
  run.ID = route.ID;
  run.Status = route.Status;
  run.Conclusion = route.Conclusion;
  take(run.HeadSHA, route.HeadSHA);
  take(run.DisplayTitle, route.DisplayTitle);
  take(run.HeadBranch, route.HeadBranch);
  take(run.Event, route.Event);
  take(run.HTMLURL, route.HTMLURL);
  run.StartedAt = route.StartedAt;
  run.CompletedAt = route.CompletedAt;
}

// Reads the run list from its first page, the first `sent` pages of which
// are in `pages`, until every run of `open` (by run number) is found, the
// list ends or passes the oldest of them, or kRunPages pages are read.
// Found runs leave `open`; a refusal leaves the rest there.
Failure readList(const Client& client, std::string_view repo,
                 std::vector<Pending<WorkflowRunList>>& pages, std::map<int64_t, Run*>& open) {
  for (int64_t page = 1; page <= kRunPages && !open.empty(); ++page) {
    const size_t at = static_cast<size_t>(page - 1);
    // Runs no runner has taken a job of push the oldest further back than
    // the run numbers tell: then the next page is asked alone.
    Refusable<WorkflowRunList> list =
        at < pages.size() ? pages[at].Take() : client.Runs(repo, page, kPage);
    if (list.Refused) return {};
    if (list.Err) return list.Err;
    const std::vector<WorkflowRun>& rows = list.Value.WorkflowRuns;
    for (const WorkflowRun& r : rows) {
      if (auto it = open.find(r.RunNumber); it != open.end()) {
        takeRoute(*it->second, r);
        open.erase(it);
      }
    }
    // Newest first: a short page is the last, and past the oldest run
    // asked for nothing older is wanted.
    if (rows.size() < static_cast<size_t>(kPage) || open.empty() ||
        rows.back().RunNumber <= open.begin()->first) {
      break;
    }
  }
  return {};
}

// Runs asked through their own routes at most, a page's worth: a long
// listing (--limit 0) keeps the tasks' fields for its older runs rather
// than send a request for each.
constexpr size_t kOwnRoutes = static_cast<size_t>(kPage);

// Asks the newest kOwnRoutes runs of `open` whose ID is known through their
// own routes, all in one round.
Failure readOwnRoutes(const Client& client, std::string_view repo,
                      const std::map<int64_t, Run*>& open) {
  Round round(client);
  std::vector<std::pair<Run*, Pending<WorkflowRun>>> asked;
  for (auto it = open.rbegin(); it != open.rend() && asked.size() < kOwnRoutes; ++it) {
    Run* run = it->second;
    if (run->ID > 0) asked.emplace_back(run, round.RunByID(repo, run->ID));
  }
  round.Send();
  for (auto& [run, pending] : asked) {
    Refusable<WorkflowRun> got = pending.Take();
    // A run deleted since its tasks were listed is 404 (refused) here.
    if (got.Refused) continue;
    if (got.Err) return got.Err;
    if (got.Value.RunNumber == run->Number) takeRoute(*run, got.Value);
  }
  return {};
}

}  // namespace

Failure FillRunsFromRoutes(const Client& client, std::string_view repo,
                           const Result<ServerVersion>& version, std::vector<Run>& runs) {
  // Forgejo reads as 1.23 and an unreadable version as none: neither is
  // asked a run route.
  if (runs.empty() || version.Err || version.Value.Forgejo || !version.Value.AtLeast(1, 25)) {
    return {};
  }
  // From Gitea 1.26 a task's address, the run's page, ends in the run's ID;
  // before, in its number.
  const bool byID = version.Value.AtLeast(1, 26);
  int64_t known = 0;
  if (byID) {
    for (Run& r : runs) {
      r.ID = RunIDOfTaskURL(r.HTMLURL);
      if (r.ID > 0) ++known;
    }
  }
  std::map<int64_t, Run*> open;
  for (Run& r : runs) open.emplace(r.Number, &r);
  // Run numbers go up by one a run, so the runs asked for span about this
  // many pages of the list, newest first.
  const int64_t span = runs.front().Number - runs.back().Number + 1;
  const int64_t pages = std::clamp<int64_t>((span + kPage - 1) / kPage, 1, kRunPages);
  // From 1.26 the list is asked only where it takes fewer requests than the
  // runs' own routes.
  const bool list =
      client.HasToken() && (!byID || pages < std::min(known, static_cast<int64_t>(kOwnRoutes)));
  if (list) {
    Round round(client);
    std::vector<Pending<WorkflowRunList>> sent;
    for (int64_t page = 1; page <= pages; ++page) sent.push_back(round.Runs(repo, page, kPage));
    round.Send();
    if (Failure err = readList(client, repo, sent, open)) return err;
  }
  // What the list did not give, each run's own route gives from 1.26.
  if (!byID || open.empty()) return {};
  return readOwnRoutes(client, repo, open);
}

}  // namespace gitea
