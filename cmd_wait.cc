// The wait and wait-quiet commands: block on the forge's builds.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flags.h"
#include "base/clock.h"
#include "gitea/run_routes.h"
#include "base/text.h"
#include "gitea/wait.h"
#include "report.h"
#include "runhound.h"

namespace runhound {
namespace {

// Both loops report progress as notices on standard error.
void progressNotice(std::string_view text) { notice(text); }

// One line per job of the watched run, newest first; the name is padded,
// never cut.
void printJobs(const std::vector<gitea::Task>& jobs) {
  for (const gitea::Task& t : jobs) {
    writeOut(gitea::Format("run %d  %-18s %s\n", t.RunNumber, gitea::Visible(t.Name),
                           gitea::Visible(t.Status)));
  }
}

void waitRun(const gitea::Client& client, const std::string& repo, gitea::Duration interval,
             gitea::Duration timeout) {
  // A failure of the fetch ends the wait: the server is down or the repo is
  // wrong, and another poll would only say so again. The task list holds
  // only jobs a runner has taken; the run routes add the newest run's other
  // jobs where the server offers them.
  gitea::RunRoutes routes(client);
  const gitea::TaskFetcher fetch =
      [&client, &routes](std::string_view r) -> gitea::Result<std::vector<gitea::Task>> {
    gitea::Result<std::vector<gitea::Task>> tasks = client.Tasks(r, 30);
    if (tasks.Err) return tasks;
    return routes.WithNewestRun(r, std::move(tasks.Value));
  };
  gitea::RealClock clock;
  // No request may run past the budget; one it cut short has spent it, and
  // leaves no finished poll to print jobs from.
  client.SetBudget(timeout);
  auto [outcome, err] = gitea::WaitRun(repo, fetch, interval, timeout, progressNotice, clock);
  if (err && client.BudgetSpent()) {
    notice("timeout — run still active");
    exitWith(3);
  }
  if (err) die("%v", err);
  printJobs(outcome.Jobs);
  if (!outcome.Finished) {
    notice("timeout — run still active");
    exitWith(3);
  }
  if (!outcome.Green) {
    notice("run finished RED");
    exitWith(2);
  }
  notice("run finished green");
}

void waitQuiet(const gitea::Client& client, const config& cfg, int64_t maxActive,
               gitea::Duration interval, gitea::Duration timeout) {
  // A heavy repo that cannot be read counts as idle: one missing or private
  // repo must not block every push. It is warned about once per command.
  // But a poll that could read none of them has checked nothing (the server
  // is down, the token expired), so it must not report quiet: the fetch then
  // fails with the poll's last failure, which ends the loop. A poll fetches
  // each heavy repo once, in order (CountActive), so every HeavyRepos.size()
  // fetches make one poll.
  const size_t perPoll = cfg.HeavyRepos.size();
  size_t fetched = 0;  // fetches of the current poll
  size_t unread = 0;   // those of them that failed
  // Jobs no runner has taken yet count too, where the server lists them.
  std::set<std::string, std::less<>> warnedRepos;
  gitea::RunRoutes routes(client);
  const gitea::TaskFetcher fetch =
      [&](std::string_view repo) -> gitea::Result<std::vector<gitea::Task>> {
    if (fetched == perPoll) fetched = unread = 0;
    ++fetched;
    gitea::Result<std::vector<gitea::Task>> tasks = client.Tasks(repo, 10);
    if (!tasks.Err) tasks = routes.WithPendingJobs(repo, std::move(tasks.Value));
    if (!tasks.Err) return tasks;
    // A request the budget cut short ends the wait: the budget is spent.
    if (client.BudgetSpent()) return {{}, tasks.Err};
    if (warnedRepos.emplace(repo).second) {
      notice(gitea::Format("warning: cannot check %s (%v)", repo, tasks.Err));
    }
    if (++unread == perPoll) return {{}, tasks.Err};
    return {};
  };
  gitea::RealClock clock;
  client.SetBudget(timeout);
  auto [quiet, err] =
      gitea::WaitQuiet(cfg.HeavyRepos, maxActive, fetch, interval, timeout, progressNotice, clock);
  if (err && client.BudgetSpent()) {
    notice("timeout — runner still busy");
    exitWith(3);
  }
  // Otherwise the fetch fails only when a whole poll failed; CountActive has
  // put the repo's name before the failure.
  if (err) die("no heavy repository could be checked (%v)", err);
  if (!quiet) {
    notice("timeout — runner still busy");
    exitWith(3);
  }
  writeOut("runner quiet — safe to push\n");
}

}  // namespace

void cmdWait(const gitea::Client& client, Args args) {
  OptionSet options = waitOptions();
  const std::vector<std::string> words = parseInterspersed(options, args);
  if (words.size() != 1) die("wait needs exactly one repo name");
  waitRun(client, words[0], options.DurationValue("interval"), options.DurationValue("timeout"));
}

void cmdWaitQuiet(const gitea::Client& client, const config& cfg, Args args) {
  OptionSet options = waitQuietOptions();
  // The command watches the configured heavy repos; words are ignored.
  parseInterspersed(options, args);
  waitQuiet(client, cfg, options.IntValue("max-active"), options.DurationValue("interval"),
            options.DurationValue("timeout"));
}

}  // namespace runhound
