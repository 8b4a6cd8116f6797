// The waiting loops.
#include "gitea/wait.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/format.h"

using base::Clock;
using base::Duration;
using base::Failf;
using base::Failure;
using base::Format;
using base::Result;

namespace gitea {
namespace {

// The loops' time rule: stop when the next sleep would end past the budget.
// Equality still sleeps, and a negative interval only widens the budget.
bool outOfTime(const Clock& clock, Duration start, Duration interval, Duration timeout) {
  const Duration elapsed = clock.Elapsed() - start;
  return elapsed + interval > timeout;
}

std::string joinSpaced(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// A forge restarting (or a proxy before it while it does) refuses or
// drops the polls of a moment: once a poll has answered, one that fails in
// transit is tried again at the next, up to kTransitRetries polls in a
// row. A first poll that fails, or any other failure, ends the loop: the
// address is wrong, the forge is down, or the answer would not change.
class Transit {
 public:
  // A poll answered.
  void Answered() {
    answered_ = true;
    missed_ = 0;
  }
  // Whether a poll that failed with `err` is tried again; says so.
  bool Retry(const Failure& err, const ProgressSink& progress) {
    if (!answered_ || missed_ >= kTransitRetries || !err.FailedInTransit()) return false;
    ++missed_;
    if (progress) progress(Format("gitea unreachable (%v), retrying...", err));
    return true;
  }

 private:
  bool answered_ = false;
  int missed_ = 0;  // polls failed in a row
};

bool startsSoon(const Job& j) {
  return j.State == JobState::kRunning || j.State == JobState::kWaiting;
}

}  // namespace

const Job* FirstFailed(const Run& run) {
  for (const Job& j : run.Jobs) {
    if (j.State == JobState::kFailure) return &j;
  }
  return nullptr;
}

Result<RunOutcome> WaitRun(std::string_view repo, const RunFetcher& fetch, Duration interval,
                           Duration timeout, const ProgressSink& progress, Clock& clock,
                           bool failFast) {
  const Duration start = clock.Elapsed();
  Transit transit;
  RunOutcome outcome;  // of the last poll that answered
  for (;;) {
    // The newest run is read again on every poll, so a run started while
    // we wait takes over from the one watched before.
    Result<std::optional<Run>> run = fetch(repo);
    if (run.Err && !transit.Retry(run.Err, progress)) return {{}, run.Err};
    if (!run.Err) {
      transit.Answered();
      if (!run.Value) return {{}, Failure::New("repo has no Actions runs")};
      outcome.Watched = std::move(*run.Value);
      if (outcome.Watched.Finished()) {
        outcome.Finished = true;
        outcome.Green = outcome.Watched.Green();
        return {std::move(outcome), {}};
      }
      // A failed job makes the run red; its other jobs cannot change that.
      if (failFast && FirstFailed(outcome.Watched) != nullptr) {
        outcome.FailedFast = true;
        return {std::move(outcome), {}};
      }
      if (progress) {
        progress(Format("run #%d still active (%d jobs), waiting...", outcome.Watched.Number,
                        outcome.Watched.Jobs.size()));
      }
    }
    if (outOfTime(clock, start, interval, timeout)) return {std::move(outcome), {}};
    clock.Sleep(interval);
  }
}

Result<CommitOutcome> WaitCommit(std::string_view repo, const std::string& sha,
                                 const CommitFetcher& fetch, Duration interval, Duration timeout,
                                 const ProgressSink& progress, Clock& clock, bool failFast) {
  const Duration start = clock.Elapsed();
  Transit transit;
  CommitOutcome last;  // of the last poll that answered
  for (;;) {
    Result<std::vector<Run>> runs = fetch(repo);
    if (runs.Err && !transit.Retry(runs.Err, progress)) return {{}, runs.Err};
    if (runs.Err) {
      if (outOfTime(clock, start, interval, timeout)) return {std::move(last), {}};
      clock.Sleep(interval);
      continue;
    }
    transit.Answered();
    CommitOutcome outcome;
    outcome.Watched = std::move(runs.Value);
    outcome.Seen = !outcome.Watched.empty();
    const Run* active = nullptr;
    for (const Run& r : outcome.Watched) {
      if (active == nullptr && !r.Finished()) active = &r;
    }
    if (outcome.Seen && active == nullptr) {
      outcome.Finished = true;
      outcome.Green = std::all_of(outcome.Watched.begin(), outcome.Watched.end(),
                                  [](const Run& r) { return r.Green(); });
      return {std::move(outcome), {}};
    }
    for (size_t i = 0; failFast && i < outcome.Watched.size(); ++i) {
      const Run& r = outcome.Watched[i];
      // A failed job of any run makes the commit red, a finished run's too
      // while another still runs.
      if (FirstFailed(r) == nullptr) continue;
      outcome.FailedFast = true;
      outcome.FailedRun = i;
      return {std::move(outcome), {}};
    }
    if (progress) {
      progress(active == nullptr ? Format("no run for commit %s yet, waiting...", sha)
                                 : Format("run #%d still active (%d jobs), waiting...",
                                          active->Number, active->Jobs.size()));
    }
    if (outOfTime(clock, start, interval, timeout)) return {std::move(outcome), {}};
    last = std::move(outcome);
    clock.Sleep(interval);
  }
}

std::vector<LoadingJob> LoadingJobs(const std::vector<Run>& runs) {
  std::vector<LoadingJob> out;
  for (const Run& r : runs) {
    const bool moving = std::any_of(r.Jobs.begin(), r.Jobs.end(), startsSoon);
    for (const Job& j : r.Jobs) {
      if (startsSoon(j) || j.State == JobState::kCancelling ||
          (j.State == JobState::kBlocked && moving)) {
        out.push_back({r.Number, &j, r.IndexOf(j), r.ID});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const LoadingJob& x, const LoadingJob& y) {
    return NewerJob(*x.Loading, *y.Loading);
  });
  return out;
}

ActiveCount CountActive(std::span<const std::string> repos, const ActivityPoll& poll,
                        const std::function<void(std::string_view, const Failure&)>& unread) {
  ActiveCount out;
  size_t failed = 0;
  Failure last;
  for (size_t i = 0; i < repos.size(); ++i) {
    const std::string& repo = repos[i];
    static const Result<std::vector<Run>> kMissing{{}, Failure::New("not asked")};
    const Result<std::vector<Run>>& runs = i < poll.Repos.size() ? poll.Repos[i] : kMissing;
    if (runs.Err) {
      ++failed;
      last = Failf("%s: %w", repo, runs.Err);
      if (unread) unread(repo, runs.Err);
      continue;
    }
    for (const LoadingJob& j : LoadingJobs(runs.Value)) {
      ++out.Count;
      out.Descriptors.push_back(Format("%s#%d(%s)", repo, j.RunNumber, j.Loading->Word));
      out.Jobs.push_back({repo, j.RunNumber, *j.Loading, j.Index, j.RunID});
    }
  }
  if (!repos.empty() && failed == repos.size()) return {0, {}, last, {}};
  return out;
}

Result<QuietOutcome> WaitQuiet(std::span<const std::string> repos, int64_t maxActive,
                               const ActivityFetcher& fetch, Duration interval, Duration timeout,
                               const ProgressSink& progress, const ProgressSink& warn,
                               Clock& clock) {
  const Duration start = clock.Elapsed();
  std::set<std::string, std::less<>> warned;
  const auto unread = [&](std::string_view repo, const Failure& err) {
    if (warned.emplace(repo).second && warn) {
      warn(Format("warning: cannot check %s (%v)", repo, err));
    }
  };
  QuietOutcome outcome;
  Transit transit;
  for (;;) {
    const ActivityPoll poll = fetch(repos);
    // A request the budget cut short ends the wait: the budget is spent,
    // and an unread repository is no reason to go on.
    const bool unreadRepo =
        std::any_of(poll.Repos.begin(), poll.Repos.end(),
                    [](const Result<std::vector<Run>>& r) { return static_cast<bool>(r.Err); });
    if (poll.BudgetSpent && unreadRepo) {
      outcome.BudgetSpent = true;
      return {std::move(outcome), {}};
    }
    // A repository the forge failed to answer in transit would count as
    // idle, and a restart could pass for a quiet machine: the poll is not
    // counted, and the next asks again.
    const auto passing =
        std::find_if(poll.Repos.begin(), poll.Repos.end(),
                     [](const Result<std::vector<Run>>& r) { return r.Err.FailedInTransit(); });
    if (passing != poll.Repos.end() && transit.Retry(passing->Err, progress)) {
      if (outOfTime(clock, start, interval, timeout)) return {std::move(outcome), {}};
      clock.Sleep(interval);
      continue;
    }
    ActiveCount active = CountActive(repos, poll, unread);
    if (active.Err) return {{}, active.Err};
    if (passing == poll.Repos.end()) transit.Answered();
    outcome.Last = std::move(active);
    ++outcome.Counted;
    if (outcome.Last.Count <= maxActive) {
      outcome.Quiet = true;
      return {std::move(outcome), {}};
    }
    if (progress) {
      progress(Format("%d active builds (max %d): %s", outcome.Last.Count, maxActive,
                      joinSpaced(outcome.Last.Descriptors)));
    }
    if (outOfTime(clock, start, interval, timeout)) return {std::move(outcome), {}};
    clock.Sleep(interval);
  }
}

}  // namespace gitea
