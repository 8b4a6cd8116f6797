// The waiting loops.
#include "gitea/wait.h"

#include <utility>

#include "base/format.h"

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

}  // namespace

Result<RunOutcome> WaitRun(std::string_view repo, const TaskFetcher& fetch, Duration interval,
                           Duration timeout, const ProgressSink& progress, Clock& clock) {
  const Duration start = clock.Elapsed();
  for (;;) {
    Result<std::vector<Task>> tasks = fetch(repo);
    if (tasks.Err) return {{}, tasks.Err};
    if (tasks.Value.empty()) return {{}, Failure::New("repo has no Actions runs")};

    // The newest run is picked again on every poll, so a run started while
    // we wait takes over from the one watched before.
    RunOutcome outcome;
    const int64_t run = tasks.Value.front().RunNumber;
    bool active = false;
    bool green = true;
    for (Task& t : tasks.Value) {
      if (t.RunNumber != run) continue;
      if (t.Active()) active = true;
      if (!t.Active() && !t.OK()) green = false;
      outcome.Jobs.push_back(std::move(t));
    }
    if (!active) {
      outcome.Finished = true;
      outcome.Green = green;
      return {std::move(outcome), {}};
    }
    if (progress) {
      progress(Format("run #%d still active (%d jobs), waiting...", run, outcome.Jobs.size()));
    }
    if (outOfTime(clock, start, interval, timeout)) return {std::move(outcome), {}};
    clock.Sleep(interval);
  }
}

ActiveCount CountActive(std::span<const std::string> repos, const TaskFetcher& fetch) {
  ActiveCount out;
  for (const std::string& repo : repos) {
    Result<std::vector<Task>> tasks = fetch(repo);
    if (tasks.Err) return {0, {}, Failf("%s: %w", repo, tasks.Err)};
    for (const Task& t : tasks.Value) {
      if (!t.Active()) continue;
      ++out.Count;
      out.Descriptors.push_back(Format("%s#%d(%s)", repo, t.RunNumber, t.Status));
    }
  }
  return out;
}

Result<bool> WaitQuiet(std::span<const std::string> repos, int64_t maxActive,
                       const TaskFetcher& fetch, Duration interval, Duration timeout,
                       const ProgressSink& progress, Clock& clock) {
  const Duration start = clock.Elapsed();
  for (;;) {
    ActiveCount active = CountActive(repos, fetch);
    if (active.Err) return {false, active.Err};
    if (active.Count <= maxActive) return {true, {}};
    if (progress) {
      progress(Format("%d active builds (max %d): %s", active.Count, maxActive,
                      joinSpaced(active.Descriptors)));
    }
    if (outOfTime(clock, start, interval, timeout)) return {false, {}};
    clock.Sleep(interval);
  }
}

}  // namespace gitea
