// The wait and wait-quiet commands: block on the forge's builds.
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "cmd_wait.h"
#include "documents.h"
#include "flags.h"
#include "gitea/active_runs.h"
#include "gitea/commit_runs.h"
#include "gitea/newest_run.h"
#include "gitea/pull_runs.h"
#include "gitea/round.h"
#include "gitea/run_source.h"
#include "gitea/wait.h"
#include "report.h"
#include "runhound.h"

namespace runhound {
namespace {

// Both loops report progress as notices on standard error.
void progressNotice(std::string_view text) { notice(text); }

// One line per job of the watched run at its latest attempt, newest first;
// the name is padded, never cut.
void printJobs(const gitea::Run& run) {
  for (const gitea::Job* j : run.NewestFirst()) {
    writeOut(base::Format("run %d  %-18s %s\n", run.Number, base::Visible(j->Name),
                          base::Visible(j->Word)));
  }
}

// How a wait ended, for its document: green, red or timeout.
std::string_view verdictOf(bool finished, bool green) {
  return !finished ? "timeout" : green ? "green" : "red";
}

// The verdict on standard error, and the status that goes with it.
void verdict(bool finished, bool green) {
  if (!finished) {
    notice("timeout — run still active");
    exitWith(3);
  }
  if (!green) {
    notice("run finished RED");
    exitWith(2);
  }
  notice("run finished green");
}

// The verdict of a wait that --fail-fast ended: `run` has failed job
// `failed` while `active` jobs of the watched runs are still active.
void failedFast(const gitea::Run& run, const gitea::Job& failed, size_t active) {
  notice(base::Format("run %d is RED: job %q failed, %d jobs still active", run.Number, failed.Name,
                      active));
  exitWith(2);
}

size_t activeJobs(const std::vector<gitea::Run>& runs) {
  size_t n = 0;
  for (const gitea::Run& r : runs) {
    n += static_cast<size_t>(std::count_if(r.Jobs.begin(), r.Jobs.end(),
                                           [](const gitea::Job& j) { return j.Active(); }));
  }
  return n;
}

// No request of a wait may run past its budget. A budget of 0 or less
// still promises one poll, which the budget would cut at once: its requests
// are bounded by their own time-out alone, so that a slow forge answers it.
void setBudget(const gitea::Client& client, base::Duration timeout) {
  if (timeout > base::Duration()) client.SetBudget(timeout);
}

// What a wait says whose budget cut a request short before any poll had
// answered: nothing was heard of the run, so nothing is said of it.
void noAnswer(base::Duration timeout) {
  notice(base::Format("timeout — no answer from gitea within %v", timeout));
  exitWith(3);
}

}  // namespace

void waitOnRun(const gitea::Client& client, const std::string& repo, const gitea::RunFetcher& fetch,
               base::Duration interval, base::Duration timeout, bool json, bool failFast) {
  bool answered = false;  // some poll read the run
  const gitea::RunFetcher heard = [&fetch, &answered](std::string_view r) {
    base::Result<std::optional<gitea::Run>> run = fetch(r);
    answered = answered || !run.Err;
    return run;
  };
  base::RealClock clock;
  // A request the budget cut short has spent it, and leaves no finished
  // poll to print jobs from.
  setBudget(client, timeout);
  auto [outcome, err] =
      gitea::WaitRun(repo, heard, interval, timeout, progressNotice, clock, failFast);
  if (err && client.BudgetSpent()) {
    if (json) writeOut(waitDocument("timeout", repo, "", {}));
    if (!answered) noAnswer(timeout);
    notice("timeout — run still active");
    exitWith(3);
  }
  if (err) die("%v", err);
  if (json) {
    const std::string_view v =
        outcome.FailedFast ? "red" : verdictOf(outcome.Finished, outcome.Green);
    writeOut(waitDocument(v, repo, "", {outcome.Watched}));
  } else {
    printJobs(outcome.Watched);
  }
  if (outcome.FailedFast) {
    failedFast(outcome.Watched, *gitea::FirstFailed(outcome.Watched),
               activeJobs({outcome.Watched}));
  }
  verdict(outcome.Finished, outcome.Green);
}

namespace {

void waitRun(const gitea::Client& client, const std::string& repo, base::Duration interval,
             base::Duration timeout, bool json, bool failFast) {
  // A failure of the fetch ends the wait: the server is down or the repo is
  // wrong, and another poll would only say so again.
  gitea::RunSource source(client);
  gitea::NewestRunReader reader(source);
  const gitea::RunFetcher fetch = [&reader](std::string_view r) { return reader.Read(r); };
  waitOnRun(client, repo, fetch, interval, timeout, json, failFast);
}

// Waits for every run of one commit: the runs a push made, never a run of
// another commit that happens to be the newest. With a pull request (pull
// not 0), the commit is its head, read at every poll and followed when a
// push moves it.
void waitCommit(const gitea::Client& client, const std::string& repo, std::string sha, int64_t pull,
                base::Duration interval, base::Duration timeout, bool json, bool failFast) {
  gitea::RunSource source(client);
  gitea::CommitRunsReader commit(source);
  gitea::PullRunsReader pullRuns(source);
  bool seen = false;      // some poll found a run of the commit
  bool answered = false;  // some poll was read
  const gitea::CommitFetcher fetch = [&commit, &pullRuns, &sha, &seen, &answered,
                                      pull](std::string_view r) {
    if (pull == 0) {
      base::Result<std::vector<gitea::Run>> runs = commit.Read(r, sha);
      seen = seen || !runs.Value.empty();
      answered = answered || !runs.Err;
      return runs;
    }
    auto [head, err] = pullRuns.Read(r, pull);
    if (err) return base::Result<std::vector<gitea::Run>>{{}, err};
    answered = true;
    if (head.Moved) {
      notice(
          base::Format("pull request %d moved to %s, waiting for its runs...", pull, head.HeadSHA));
    }
    sha = head.HeadSHA;
    seen = seen || !head.Runs.empty();
    return base::Result<std::vector<gitea::Run>>{std::move(head.Runs), {}};
  };
  base::RealClock clock;
  setBudget(client, timeout);
  auto [outcome, err] =
      gitea::WaitCommit(repo, sha, fetch, interval, timeout, progressNotice, clock, failFast);
  if (err && client.BudgetSpent()) {
    if (json) writeOut(waitDocument(seen || !answered ? "timeout" : "no-run", repo, sha, {}));
    if (!answered) noAnswer(timeout);
    notice(seen ? std::string("timeout — run still active")
                : base::Format("timeout — no run for commit %s", sha));
    exitWith(3);
  }
  if (err) die("%v", err);
  if (json) {
    const std::string_view verdict = outcome.FailedFast ? "red"
                                     : outcome.Seen     ? verdictOf(outcome.Finished, outcome.Green)
                                                        : "no-run";
    writeOut(waitDocument(verdict, repo, sha, outcome.Watched));
  }
  if (!outcome.Seen) {
    notice(base::Format("timeout — no run for commit %s", sha));
    exitWith(3);
  }
  if (!json) {
    for (const gitea::Run& run : outcome.Watched) printJobs(run);
  }
  if (outcome.FailedFast) {
    const gitea::Run& red = outcome.Watched[outcome.FailedRun];
    failedFast(red, *gitea::FirstFailed(red), activeJobs(outcome.Watched));
  }
  verdict(outcome.Finished, outcome.Green);
}

// The heavy repositories, each once under its first spelling: Gitea finds
// a repository by its name in any case, so a name listed twice, however
// written, is one repository, asked once a poll and counted once.
std::vector<std::string> distinctRepos(const std::vector<std::string>& repos) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& r : repos) {
    if (seen.insert(base::LowerASCII(r)).second) out.push_back(r);
  }
  return out;
}

// The job list names an active job's run by ID, not the job's place in it:
// the run's own jobs, by job ID as log --job counts them, tell it. A run
// whose jobs cannot be read leaves its jobs' index unknown.
void fillIndexes(const gitea::Client& client, gitea::ActiveCount& last) {
  // Each run that holds such a job is asked once, all of them together.
  using RunKey = std::pair<std::string, int64_t>;
  const auto unplaced = [](const gitea::ActiveJob& a) {
    return a.Index < 0 && a.RunID != 0 && a.Loading.ID != 0;
  };
  gitea::Round round(client);
  std::map<RunKey, gitea::Pending<gitea::WorkflowJobList>> asked;
  for (const gitea::ActiveJob& a : last.Jobs) {
    const RunKey key{a.Repo, a.RunID};
    if (unplaced(a) && !asked.contains(key))
      asked.emplace(key, round.RunJobs(a.Repo, a.RunID, gitea::kMaxPage));
  }
  round.Send();
  std::map<RunKey, std::vector<int64_t>> ids;
  for (auto& [key, pending] : asked) {
    const gitea::Refusable<gitea::WorkflowJobList> jobs = pending.Take();
    std::vector<int64_t>& of = ids[key];
    if (!jobs.Err) {
      for (const gitea::WorkflowJob& j : jobs.Value.Jobs) of.push_back(j.ID);
    }
    std::sort(of.begin(), of.end());
  }
  for (gitea::ActiveJob& a : last.Jobs) {
    if (!unplaced(a)) continue;
    const std::vector<int64_t>& of = ids[{a.Repo, a.RunID}];
    const auto at = std::find(of.begin(), of.end(), a.Loading.ID);
    if (at != of.end()) a.Index = at - of.begin();
  }
}

void waitQuiet(const gitea::Client& client, const config& cfg, int64_t maxActive,
               base::Duration interval, base::Duration timeout, bool json) {
  const std::vector<std::string> repos = distinctRepos(cfg.HeavyRepos);
  // Jobs no runner has taken yet count too, where the server lists them.
  gitea::RunSource source(client);
  gitea::ActiveRunsReader reader(source);
  const gitea::ActivityFetcher fetch = [&reader](std::span<const std::string> r) {
    return reader.Read(r);
  };
  base::RealClock clock;
  setBudget(client, timeout);
  auto [outcome, err] = gitea::WaitQuiet(repos, maxActive, fetch, interval, timeout, progressNotice,
                                         progressNotice, clock);
  // A poll that could read none of the heavy repositories has checked
  // nothing (the server is down, the token expired); the failure names the
  // last of them.
  if (err) die("no heavy repository could be checked (%v)", err);
  if (json) {
    fillIndexes(client, outcome.Last);
    writeOut(quietDocument(outcome.Quiet, maxActive, outcome.Last));
  }
  if (outcome.BudgetSpent && outcome.Counted == 0) noAnswer(timeout);
  if (!outcome.Quiet) {
    notice("timeout — runner still busy");
    exitWith(3);
  }
  if (!json) writeOut("runner quiet — safe to push\n");
}

}  // namespace

void cmdWait(const gitea::Client& client, Args args) {
  OptionSet options = waitOptions();
  const std::vector<std::string> words = parseInterspersed(options, args);
  if (words.size() != 1) die("wait needs exactly one repo name");
  const std::string& sha = options.StringValue("commit");
  const int64_t pull = options.IntValue("pr");
  if (pull != 0 && !sha.empty())
    die("-pr waits for a pull request's head: it does not go with -commit");
  if (pull < 0) die("-pr takes a pull request number");
  if (!sha.empty() || pull != 0) {
    waitCommit(client, words[0], sha, pull, options.DurationValue("interval"),
               options.DurationValue("timeout"), options.BoolValue("json"),
               options.BoolValue("fail-fast"));
    return;
  }
  waitRun(client, words[0], options.DurationValue("interval"), options.DurationValue("timeout"),
          options.BoolValue("json"), options.BoolValue("fail-fast"));
}

void cmdWaitQuiet(const gitea::Client& client, const config& cfg, Args args) {
  OptionSet options = waitQuietOptions();
  // The command watches the configured heavy repos; words are ignored.
  parseInterspersed(options, args);
  waitQuiet(client, cfg, options.IntValue("max-active"), options.DurationValue("interval"),
            options.DurationValue("timeout"), options.BoolValue("json"));
}

}  // namespace runhound
