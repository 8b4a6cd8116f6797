// The waiting loops against scripted fetches and a fake clock.
#include "gitea/wait.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gitea/active_runs.h"
#include "gitea/client.h"
#include "gitea/commit_runs.h"
#include "gitea/newest_run.h"
#include "gitea/run_source.h"
#include "testing/fake_clock.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"
#include "testing/gitea_callers.h"
#include "testing/tasks.h"

namespace {

using base::Duration;
using base::Failure;
using base::kNanosecond;
using base::Millis;
using base::Result;
using base::Seconds;
using gitea::Task;
using testing::FakeClock;

using Poll = Result<std::vector<Task>>;

// Each job is named "job" plus its ID, so tasks made here never share a name: none stands as a
// re-run attempt of another (named() below makes those).
Task task(int64_t id, int64_t run, std::string status) {
  return testing::MakeTask(id, run, "job" + std::to_string(id), std::move(status));
}

// An answered poll with no failure; an empty list is a forge with no task at all.
Poll tasks(std::vector<Task> list) { return {std::move(list), {}}; }
// A plain failure, not marked in transit, so Transit never retries it: any loop that meets one
// after its first poll ends with it.
Poll failed(const std::string& message) { return {{}, Failure::New(message)}; }

// Answers the scripted polls in turn, repeating the last one, and advances
// the clock by `cost` on every fetch as a request would.
struct Script {
  // Cost defaults to zero, so the fake clock then moves only by the loop's own sleeps.
  Script(std::vector<Poll> polls, FakeClock* clock, Duration cost = {})
      : Polls(std::move(polls)), Clock(clock), Cost(cost) {}
  std::vector<Poll> Polls;
  FakeClock* Clock;
  Duration Cost;
  // Counts fetches over all repositories alike; it picks the scripted poll, and after the loop it
  // is checked against the sleeps.
  int Fetches = 0;
  // Every repository name handed to a fetch, in order, so a test can check what the loop asked
  // for.
  std::vector<std::string> Repos;

  // The newest run of each scripted task list, as the task list alone
  // gives it.
  gitea::RunFetcher Fetcher() {
    // Captures `this`: the Script must outlive the fetcher it returns, as each test's local Script
    // does for the call it makes.
    return [this](std::string_view repo) -> Result<std::optional<gitea::Run>> {
      Repos.emplace_back(repo);
      Clock->Advance(Cost);
      // The last poll repeats: with three polls, fetches 0, 1, 2, 3, 4 read polls 0, 1, 2, 2, 2.
      // Every test gives at least one poll.
      const size_t i = std::min(static_cast<size_t>(Fetches), Polls.size() - 1);
      ++Fetches;
      // The failure goes back as scripted, so a mark made by Failure::InTransit reaches WaitRun's
      // Transit unchanged.
      if (Polls[i].Err) return {{}, Polls[i].Err};
      std::vector<gitea::Run> runs = gitea::RunsFromTasks(Polls[i].Value);
      // A task list that makes no run answers with no run and no failure, which WaitRun turns into
      // "repo has no Actions runs".
      if (runs.empty()) return {};
      return {std::move(runs.front()), {}};
    };
  }
  // Each repository of a poll takes one fetch of its own: it advances the clock by Cost and takes
  // the next scripted answer, so with one script two repositories would read alternate answers.
  // BudgetSpent stays false.
  gitea::ActivityFetcher Activity() {
    return [this](std::span<const std::string> repos) {
      gitea::ActivityPoll poll;
      for (const std::string& repo : repos) {
        Repos.push_back(repo);
        Clock->Advance(Cost);
        const size_t i = std::min(static_cast<size_t>(Fetches), Polls.size() - 1);
        ++Fetches;
        if (Polls[i].Err) {
          poll.Repos.push_back({{}, Polls[i].Err});
        } else {
          poll.Repos.push_back({gitea::RunsFromTasks(Polls[i].Value), {}});
        }
      }
      return poll;
    };
  }
};

// The tasks of the run's jobs' latest attempts, newest first.
std::vector<int64_t> ids(const gitea::Run& run) {
  std::vector<int64_t> out;
  // The latest attempts in NewestFirst order, by task ID, so a case states its expected jobs as a
  // short list of numbers.
  for (const gitea::Job* j : run.NewestFirst()) out.push_back(j->TaskID);
  return out;
}

// Unlike task(), the name is given: two tasks of one run with the same name are two attempts at
// one job, as the re-run cases use.
Task named(int64_t id, int64_t run, std::string name, std::string status) {
  return testing::MakeTask(id, run, std::move(name), std::move(status));
}

// The sleeps a FakeClock should record when the loop slept `n` times by the same interval.
std::vector<Duration> repeated(Duration d, size_t n) { return std::vector<Duration>(n, d); }

TEST(WaitRun, PollsUntilTheNewestRunFinishesWithinItsBudget) {
  // The line each poll that finds run 7 still active with two jobs hands progress; most cases
  // script such a run.
  const std::string active7 = "run #7 still active (2 jobs), waiting...";
  struct Case {
    std::string Name;
    std::vector<Poll> Polls;
    Duration Interval;
    Duration Timeout;
    Duration Cost;  // clock time one fetch takes
    // Empty when the wait should end without failure; the loop below also ties the failure's
    // presence to this being non-empty.
    std::string WantErr;
    bool WantFinished;
    bool WantGreen;
    std::vector<int64_t> WantJobs;
    // Every clock.Sleep in order. Equal budget: interval 10s, timeout 20s; at 0s 0+10 ≤ 20 sleeps,
    // at 10s 10+10 = 20 still sleeps, at 20s 30 > 20 stops: two sleeps, three polls. With 20s less
    // a nanosecond, the poll at 10s stops instead: one sleep.
    std::vector<Duration> WantSleeps;
    // One still-active line per poll that found the run active; the poll that finds it finished,
    // or fails, says nothing.
    std::vector<std::string> WantProgress;
  };
  // "waiting beside a failure": failFast is left false, so the failed job does not end the wait
  // and polls at 0s, 10s and 20s run out the 25s budget. "timeout 0 and interval 0": each fetch
  // costs 1ms, so 1ms + 0 > 0 ends after one poll; at no cost, 0 + 0 > 0 would not hold and the
  // loop would sleep 0s and ask again. "a run started while waiting": run 8 is newest from the
  // second poll, so its jobs 3 and 2 are the ones watched.
  const Case cases[] = {
      {"success and skipped are green",
       {tasks({task(2, 7, "success"), task(1, 7, "skipped")})},
       Seconds(10),
       Seconds(60),
       {},
       "",
       true,
       true,
       {2, 1},
       {},
       {}},
      {"any other ending is red",
       {tasks({task(2, 7, "success"), task(1, 7, "cancelled")})},
       Seconds(10),
       Seconds(60),
       {},
       "",
       true,
       false,
       {2, 1},
       {},
       {}},
      {"only the newest run's jobs count, in list order",
       {tasks({task(12, 9, "success"), task(10, 8, "failure"), task(11, 9, "skipped"),
               task(9, 8, "running")})},
       Seconds(10),
       Seconds(60),
       {},
       "",
       true,
       true,
       {12, 11},
       {},
       {}},
      {"waiting beside a failure is still active until the budget ends",
       {tasks({task(2, 7, "waiting"), task(1, 7, "failure")})},
       Seconds(10),
       Seconds(25),
       {},
       "",
       false,
       false,
       {2, 1},
       repeated(Seconds(10), 2),
       std::vector<std::string>(3, active7)},
      {"elapsed plus interval equal to the timeout sleeps once more",
       {tasks({task(2, 7, "running"), task(1, 7, "success")})},
       Seconds(10),
       Seconds(20),
       {},
       "",
       false,
       false,
       {2, 1},
       repeated(Seconds(10), 2),
       std::vector<std::string>(3, active7)},
      {"one nanosecond over gives up without that sleep",
       {tasks({task(2, 7, "running"), task(1, 7, "success")})},
       Seconds(10),
       Seconds(20) - kNanosecond,
       {},
       "",
       false,
       false,
       {2, 1},
       repeated(Seconds(10), 1),
       std::vector<std::string>(2, active7)},
      {"timeout shorter than the interval allows one poll",
       {tasks({task(2, 7, "blocked"), task(1, 7, "success")})},
       Seconds(15),
       Seconds(5),
       {},
       "",
       false,
       false,
       {2, 1},
       {},
       {active7}},
      {"timeout 0 and interval 0 poll once when the poll takes time",
       {tasks({task(2, 7, "blocked"), task(1, 7, "success")})},
       Duration(),
       Duration(),
       Millis(1),
       "",
       false,
       false,
       {2, 1},
       {},
       {active7}},
      {"timeout 0 and a positive interval poll once",
       {tasks({task(2, 7, "blocked"), task(1, 7, "success")})},
       Seconds(15),
       Duration(),
       {},
       "",
       false,
       false,
       {2, 1},
       {},
       {active7}},
      // Each fetch takes 1s; the loop gives up once elapsed - 5s > 10s, at 16s.
      {"a negative interval never pauses and widens the budget by its size",
       {tasks({task(2, 7, "running"), task(1, 7, "success")})},
       Seconds(-5),
       Seconds(10),
       Seconds(1),
       "",
       false,
       false,
       {2, 1},
       repeated(Seconds(-5), 15),
       std::vector<std::string>(16, active7)},
      {"a run that turns green",
       {tasks({task(2, 7, "running"), task(1, 7, "success")}),
        tasks({task(2, 7, "waiting"), task(1, 7, "success")}),
        tasks({task(2, 7, "success"), task(1, 7, "success")})},
       Seconds(10),
       Seconds(60),
       {},
       "",
       true,
       true,
       {2, 1},
       repeated(Seconds(10), 2),
       std::vector<std::string>(2, active7)},
      {"a run that turns red",
       {tasks({task(2, 7, "running"), task(1, 7, "success")}),
        tasks({task(2, 7, "failure"), task(1, 7, "success")})},
       Seconds(10),
       Seconds(60),
       {},
       "",
       true,
       false,
       {2, 1},
       repeated(Seconds(10), 1),
       {active7}},
      {"a run started while waiting takes over",
       {tasks({task(1, 7, "running")}),
        tasks({task(3, 8, "waiting"), task(2, 8, "waiting"), task(1, 7, "success")}),
        tasks({task(3, 8, "failure"), task(2, 8, "success"), task(1, 7, "success")})},
       Seconds(10),
       Seconds(60),
       {},
       "",
       true,
       false,
       {3, 2},
       repeated(Seconds(10), 2),
       {"run #7 still active (1 jobs), waiting...", "run #8 still active (2 jobs), waiting..."}},
      {"a fetch failure ends the loop unchanged",
       {failed("gitea answered 500 Internal Server Error: oops")},
       Seconds(10),
       Seconds(60),
       {},
       "gitea answered 500 Internal Server Error: oops",
       false,
       false,
       {},
       {},
       {}},
      {"a fetch failure in the middle of a wait",
       {tasks({task(2, 7, "running"), task(1, 7, "success")}), failed("connection refused")},
       Seconds(10),
       Seconds(60),
       {},
       "connection refused",
       false,
       false,
       {},
       repeated(Seconds(10), 1),
       {active7}},
      {"a job that failed and passed on re-run is green",
       {tasks({named(3, 7, "lint", "success"), named(2, 7, "build", "success"),
               named(1, 7, "lint", "failure")})},
       Seconds(10),
       Seconds(60),
       {},
       "",
       true,
       true,
       {3, 2},
       {},
       {}},
      {"a re-run still going holds the run",
       {tasks({named(3, 7, "lint", "running"), named(2, 7, "build", "success"),
               named(1, 7, "lint", "failure")}),
        tasks({named(3, 7, "lint", "failure"), named(2, 7, "build", "success"),
               named(1, 7, "lint", "failure")})},
       Seconds(10),
       Seconds(60),
       {},
       "",
       true,
       false,
       {3, 2},
       repeated(Seconds(10), 1),
       {active7}},
      {"a cancelling job holds the run",
       {tasks({task(2, 7, "cancelling"), task(1, 7, "success")}),
        tasks({task(2, 7, "cancelled"), task(1, 7, "success")})},
       Seconds(10),
       Seconds(60),
       {},
       "",
       true,
       false,
       {2, 1},
       repeated(Seconds(10), 1),
       {active7}},
      {"no tasks at all",
       {tasks({})},
       Seconds(10),
       Seconds(60),
       {},
       "repo has no Actions runs",
       false,
       false,
       {},
       {},
       {}},
  };
  // Each case starts from a fresh clock at zero and a fresh script, so fetch counts and sleeps do
  // not carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeClock clock;
    Script script{c.Polls, &clock, c.Cost};
    std::vector<std::string> progress;
    // failFast is not passed and so is false: failed jobs beside active ones keep the wait going.
    const Result<gitea::RunOutcome> got = gitea::WaitRun(
        "myrepo", script.Fetcher(), c.Interval, c.Timeout,
        [&](std::string_view line) { progress.emplace_back(line); }, clock);
    EXPECT_EQ(got.Err.Message(), c.WantErr);
    EXPECT_EQ(static_cast<bool>(got.Err), !c.WantErr.empty());
    if (!got.Err) {
      EXPECT_EQ(got.Value.Finished, c.WantFinished);
      EXPECT_EQ(got.Value.Green, c.WantGreen);
      // Only read on success; on a failure Watched is the default run.
      EXPECT_EQ(ids(got.Value.Watched), c.WantJobs);
    }
    EXPECT_EQ(clock.Sleeps(), c.WantSleeps);
    EXPECT_EQ(progress, c.WantProgress);
    // Every loop ends right after a poll, never after a sleep, so there is always one fetch more
    // than there are sleeps.
    EXPECT_EQ(static_cast<size_t>(script.Fetches), c.WantSleeps.size() + 1);
    // Each fetch asked for the repository the loop was given, never another.
    EXPECT_EQ(script.Repos, std::vector<std::string>(script.Repos.size(), "myrepo"));
  }
}

TEST(WaitRun, JobsKeepTheirFieldsAndAnEmptySinkIsAllowed) {
  FakeClock clock;
  // The capital S is not the word the model knows as success; the comment below says what that
  // does to the run.
  Task job = task(5, 3, "Success");
  // Set on the task, it must show on the run built from it, as checked below.
  job.HeadSHA = "3be81a6";
  // Poll one has job 6 running in run 3; poll two has only job 5, so the run rebuilt from it has a
  // single job.
  Script script{{tasks({task(6, 3, "running")}), tasks({job})}, &clock};
  const Result<gitea::RunOutcome> got =
      gitea::WaitRun("r", script.Fetcher(), Seconds(1), Seconds(5), {}, clock);
  ASSERT_FALSE(got.Err);
  ASSERT_EQ(got.Value.Watched.Jobs.size(), 1u);
  EXPECT_EQ(got.Value.Watched.Number, 3);
  EXPECT_EQ(got.Value.Watched.HeadSHA, "3be81a6");
  EXPECT_EQ(got.Value.Watched.Jobs[0].Name, "job5");
  // A word the model does not know is shown as the server wrote it, and
  // ends the run red.
  EXPECT_EQ(got.Value.Watched.Jobs[0].Word, "Success");
  EXPECT_TRUE(got.Value.Finished);
  EXPECT_FALSE(got.Value.Green);
  EXPECT_EQ(clock.Sleeps(), repeated(Seconds(1), 1));
}

TEST(WaitRun, BudgetCountsFromTheStartOfTheLoop) {
  // A clock that has run for a while already: only the loop's own time counts.
  FakeClock clock;
  // The loop reads clock.Elapsed() once at its start and measures from there; counted from zero,
  // 1000s + 10s > 20s would end it without any sleep.
  clock.Advance(Seconds(1000));
  Script script{{tasks({task(1, 1, "running")})}, &clock};
  const Result<gitea::RunOutcome> got =
      gitea::WaitRun("r", script.Fetcher(), Seconds(10), Seconds(20), {}, clock);
  ASSERT_FALSE(got.Err);
  EXPECT_FALSE(got.Value.Finished);
  // As from zero: polls at 0s and 10s sleep, the one at 20s stops.
  EXPECT_EQ(clock.Sleeps(), repeated(Seconds(10), 2));
}

TEST(WaitCommit, WaitsForTheCommitsRunsAndSaysWhenNoneShowed) {
  using Runs = Result<std::vector<gitea::Run>>;
  // Builds fetch results straight from task lists, without Script: no clock cost, and failures are
  // not scripted here.
  const auto runs = [](std::vector<Task> list) -> Runs { return {gitea::RunsFromTasks(list), {}}; };
  struct Case {
    std::string Name;
    std::vector<Runs> Polls;
    Duration Timeout;
    bool WantSeen, WantFinished, WantGreen;
    std::vector<std::string> WantProgress;
  };
  // The no-run line, with the sha handed to WaitCommit written into it.
  const std::string none = "no run for commit 3be81a6 yet, waiting...";
  // "none ever": interval 10s, timeout 20s gives polls at 0s, 10s and 20s, each finding no run, so
  // Seen stays false. "one run red": both runs finished at the first poll, one not green, so
  // Finished with no line. "the newest active run": run 8 is finished, so run 7 is the first
  // unfinished one and is named. "budget spent": timeout 0 means 0 + 10 > 0 after the first poll.
  const Case cases[] = {
      {"none ever", {runs({})}, Seconds(20), false, false, false, {none, none, none}},
      {"shows later and ends green",
       {runs({}), runs({task(2, 7, "running")}), runs({task(2, 7, "success")})},
       Seconds(60),
       true,
       true,
       true,
       {none, "run #7 still active (1 jobs), waiting..."}},
      {"one run red makes the commit red",
       {runs({task(3, 8, "success"), task(2, 7, "failure")})},
       Seconds(60),
       true,
       true,
       false,
       {}},
      {"the newest active run is the one reported",
       {runs({task(3, 8, "success"), task(2, 7, "running")}),
        runs({task(3, 8, "success"), task(2, 7, "success")})},
       Seconds(60),
       true,
       true,
       true,
       {"run #7 still active (1 jobs), waiting..."}},
      {"budget spent while a run is active",
       {runs({task(2, 7, "running")})},
       Duration(),
       true,
       false,
       false,
       {"run #7 still active (1 jobs), waiting..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeClock clock;
    size_t i = 0;
    // `i` is captured by reference and grows by one per fetch; the last answer repeats once the
    // list runs out.
    const gitea::CommitFetcher fetch = [&](std::string_view) {
      return c.Polls[std::min(i++, c.Polls.size() - 1)];
    };
    std::vector<std::string> progress;
    const Result<gitea::CommitOutcome> got = gitea::WaitCommit(
        "r", "3be81a6", fetch, Seconds(10), c.Timeout,
        [&](std::string_view line) { progress.emplace_back(line); }, clock);
    // Every case ends without failure, so the fields below are always read from a real outcome.
    ASSERT_FALSE(got.Err);
    EXPECT_EQ(got.Value.Seen, c.WantSeen);
    EXPECT_EQ(got.Value.Finished, c.WantFinished);
    EXPECT_EQ(got.Value.Green, c.WantGreen);
    EXPECT_EQ(progress, c.WantProgress);
  }
}

// Per repository, the answers of its successive fetches (the last repeats).
using RepoScript = std::map<std::string, std::vector<Poll>>;

// Unlike Script, each repository has its own counter and script, so its answers advance only when
// it is asked. Answers must hold every repository a poll asks for: at() throws on any other.
struct QuietFetch {
  explicit QuietFetch(RepoScript answers = {}) : Answers(std::move(answers)) {}
  RepoScript Answers;
  std::map<std::string, int> Fetches;
  // Every repository asked, in order, across all polls.
  std::vector<std::string> Order;

  // Every repository of a poll at once, its answers in the order asked;
  // a poll from `spentAt` on has the budget spent.
  gitea::ActivityFetcher Fetcher() {
    return [this](std::span<const std::string> repos) {
      gitea::ActivityPoll poll;
      for (const std::string& name : repos) {
        Order.push_back(name);
        const std::vector<Poll>& polls = Answers.at(name);
        // Per repository: its third fetch of a two-answer script reads the second answer again.
        const size_t i = std::min(static_cast<size_t>(Fetches[name]++), polls.size() - 1);
        if (polls[i].Err) {
          poll.Repos.push_back({{}, polls[i].Err});
        } else {
          poll.Repos.push_back({gitea::RunsFromTasks(polls[i].Value), {}});
        }
      }
      // Polls counts every poll; with SpentAt 3, polls 1 and 2 have the budget left and poll 3 and
      // later have it spent.
      poll.BudgetSpent = ++Polls >= SpentAt;
      return poll;
    };
  }
  int Polls = 0;
  // Far past any number of polls these tests make, so the budget is never spent unless a test
  // lowers it.
  int SpentAt = 1 << 30;
};

// Collects CountActive's `unread` calls as "repo: message", in the order they came.
struct Unread {
  std::vector<std::string> Seen;
  std::function<void(std::string_view, const Failure&)> Sink() {
    return [this](std::string_view repo, const Failure& err) {
      Seen.push_back(std::string(repo) + ": " + err.Message());
    };
  }
};

TEST(CountActive, CountsWhatLoadsTheMachineInRepositoryAndListOrder) {
  // repo-a run 12: a build runs, a test waits for a runner, a deploy is held
  // back by needs: and counts. repo-b run 4 is held back alone (an approval):
  // it loads nothing. A re-run's old attempt does not count.
  QuietFetch f({{"repo-a",
                 {tasks({named(15, 12, "deploy", "blocked"), named(14, 12, "build", "running"),
                         named(13, 12, "test", "waiting"), named(12, 11, "lint", "success"),
                         named(11, 11, "lint", "running")})}},
                {"repo-b", {tasks({task(5, 4, "blocked"), task(4, 3, "failure")})}},
                {"repo-c", {tasks({task(3, 2, "cancelling")})}}});
  const std::vector<std::string> repos = {"repo-a", "repo-b", "repo-c"};
  Unread unread;
  // One poll is fetched and counted directly. Four jobs: in run 12 the blocked deploy counts
  // because the build runs, and the order follows task IDs 15, 14, 13, newest first; run 11's lint
  // is done in task 12, so task 11's older attempt is left out; repo-b's lone blocked run adds
  // nothing; repo-c's cancelling job adds one.
  const gitea::ActiveCount got = gitea::CountActive(repos, f.Fetcher()(repos), unread.Sink());
  ASSERT_FALSE(got.Err);
  EXPECT_EQ(got.Count, 4);
  EXPECT_EQ(got.Descriptors,
            (std::vector<std::string>{"repo-a#12(blocked)", "repo-a#12(running)",
                                      "repo-a#12(waiting)", "repo-c#2(cancelling)"}));
  // One fetch per repository, in the order given.
  EXPECT_EQ(f.Order, repos);
  EXPECT_TRUE(unread.Seen.empty());
}

TEST(CountActive, AnUnreadableRepositoryIsIdleUnlessNoneCouldBeRead) {
  const Poll missing = failed("not found (private repo without token in the config?)");
  QuietFetch f({{"repo-a", {tasks({task(14, 12, "running")})}},
                {"repo-b", {missing}},
                {"repo-c", {failed("timed out")}}});
  Unread unread;
  const std::vector<std::string> repos = {"repo-a", "repo-b", "repo-c"};
  // repo-a was read, so the poll is not a failure though two of three failed; each failed one
  // reaches `unread` in repository order.
  const gitea::ActiveCount got = gitea::CountActive(repos, f.Fetcher()(repos), unread.Sink());
  ASSERT_FALSE(got.Err);
  EXPECT_EQ(got.Descriptors, std::vector<std::string>{"repo-a#12(running)"});
  EXPECT_EQ(unread.Seen, (std::vector<std::string>{
                             "repo-b: not found (private repo without token in the config?)",
                             "repo-c: timed out"}));

  // None readable: the poll checked nothing and says so with the last one.
  const std::vector<std::string> unreadable = {"repo-b", "repo-c"};
  // A second poll of the same fetcher, whose two scripts repeat their one failure; with no
  // repository read, the failure of the last one, repo-c, is returned, wrapped with its name. The
  // empty `unread` sink is skipped, as CountActive checks it before calling.
  const gitea::ActiveCount none = gitea::CountActive(unreadable, f.Fetcher()(unreadable), {});
  ASSERT_TRUE(none.Err);
  EXPECT_EQ(none.Err.Message(), "repo-c: timed out");
  ASSERT_NE(none.Err.Cause(), nullptr);
  EXPECT_EQ(none.Err.Cause()->Message(), "timed out");
  // A failed count carries no jobs: CountActive returns a fresh result, not what it gathered.
  EXPECT_EQ(none.Count, 0);
  EXPECT_TRUE(none.Descriptors.empty());
}

TEST(CountActive, NoRepositoriesCountNothing) {
  QuietFetch f;
  // With no repository, nothing failed, but the guard on an empty list keeps zero of zero from
  // counting as every one failing.
  const gitea::ActiveCount got = gitea::CountActive({}, f.Fetcher()({}), {});
  EXPECT_FALSE(got.Err);
  EXPECT_EQ(got.Count, 0);
  EXPECT_TRUE(got.Descriptors.empty());
  EXPECT_TRUE(f.Order.empty());
}

TEST(WaitQuiet, PollsUntilFewEnoughJobsAreActive) {
  // The progress line of a poll counting three jobs against a maximum of two: the descriptors
  // joined by single spaces.
  const std::string three =
      "3 active builds (max 2): repo-a#12(running) repo-a#12(waiting) "
      "repo-b#4(running)";
  // Two loading jobs; aDone is the same run with both finished.
  const Poll aBusy = tasks({task(14, 12, "running"), task(13, 12, "waiting")});
  const Poll aDone = tasks({task(14, 12, "success"), task(13, 12, "success")});
  // One loading job: task 4 of run 3 has failed and loads nothing.
  const Poll bBusy = tasks({task(5, 4, "running"), task(4, 3, "failure")});
  // A run whose only job is blocked waits for an approval and loads nothing, so a maximum of 0 is
  // met.
  const Poll approval = tasks({task(5, 4, "blocked"), task(4, 3, "failure")});
  struct Case {
    std::string Name;
    std::vector<std::string> Repos;
    RepoScript Answers;
    int64_t Max;
    Duration Interval;
    Duration Timeout;
    std::string WantErr;
    bool WantQuiet;
    std::vector<Duration> WantSleeps;
    std::vector<std::string> WantProgress;
  };
  // "too many active jobs": with interval 20s and timeout 40s, polls at 0s and 20s sleep and the
  // one at 40s stops. "a negative maximum": no repository gives 0 jobs each poll, which never
  // reaches -1, so polls at 0s, 20s and 40s sleep and at 60s 60 + 20 > 60 ends it; the line ends
  // in ": " since there are no descriptors. "a repository that fails": repo-b's second answer is a
  // plain failure, idle, leaving 2 ≤ 2. "a poll that reads no repository": both fail at the second
  // poll, and repo-b, last, names the failure.
  const Case cases[] = {
      {"no repositories are quiet at once", {}, {}, 0, Seconds(20), Seconds(60), "", true, {}, {}},
      {"a maximum of 1 with one active job is quiet at once",
       {"repo-b"},
       {{"repo-b", {bBusy}}},
       1,
       Seconds(20),
       Seconds(60),
       "",
       true,
       {},
       {}},
      {"a maximum of 0 with nothing active is quiet at once",
       {"repo-a"},
       {{"repo-a", {aDone}}},
       0,
       Seconds(20),
       Seconds(60),
       "",
       true,
       {},
       {}},
      {"a run held back for an approval is quiet",
       {"repo-b"},
       {{"repo-b", {approval}}},
       0,
       Seconds(20),
       Seconds(60),
       "",
       true,
       {},
       {}},
      {"too many active jobs until the budget ends",
       {"repo-a", "repo-b"},
       {{"repo-a", {aBusy}}, {"repo-b", {bBusy}}},
       2,
       Seconds(20),
       Seconds(40),
       "",
       false,
       repeated(Seconds(20), 2),
       std::vector<std::string>(3, three)},
      {"one nanosecond over gives up without that sleep",
       {"repo-a", "repo-b"},
       {{"repo-a", {aBusy}}, {"repo-b", {bBusy}}},
       2,
       Seconds(20),
       Seconds(40) - kNanosecond,
       "",
       false,
       repeated(Seconds(20), 1),
       std::vector<std::string>(2, three)},
      {"a timeout shorter than the interval allows one poll",
       {"repo-a", "repo-b"},
       {{"repo-a", {aBusy}}, {"repo-b", {bBusy}}},
       2,
       Seconds(20),
       Duration(),
       "",
       false,
       {},
       {three}},
      {"quiet once jobs finish",
       {"repo-a", "repo-b"},
       {{"repo-a", {aBusy, aBusy, aDone}}, {"repo-b", {bBusy}}},
       2,
       Seconds(20),
       Seconds(600),
       "",
       true,
       repeated(Seconds(20), 2),
       std::vector<std::string>(2, three)},
      {"a negative maximum is never quiet",
       {},
       {},
       -1,
       Seconds(20),
       Seconds(60),
       "",
       false,
       repeated(Seconds(20), 3),
       std::vector<std::string>(4, "0 active builds (max -1): ")},
      {"a repository that fails counts as idle",
       {"repo-a", "repo-b"},
       {{"repo-a", {aBusy}}, {"repo-b", {bBusy, failed("timed out")}}},
       2,
       Seconds(20),
       Seconds(600),
       "",
       true,
       repeated(Seconds(20), 1),
       {three}},
      {"a poll that reads no repository ends the loop",
       {"repo-a", "repo-b"},
       {{"repo-a", {aBusy, failed("refused")}}, {"repo-b", {bBusy, failed("timed out")}}},
       2,
       Seconds(20),
       Seconds(600),
       "repo-b: timed out",
       false,
       repeated(Seconds(20), 1),
       {three}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeClock clock;
    QuietFetch f(c.Answers);
    std::vector<std::string> progress;
    const Result<gitea::QuietOutcome> got = gitea::WaitQuiet(
        c.Repos, c.Max, f.Fetcher(), c.Interval, c.Timeout,
        [&](std::string_view line) { progress.emplace_back(line); }, {}, clock);
    EXPECT_EQ(got.Err.Message(), c.WantErr);
    EXPECT_EQ(static_cast<bool>(got.Err), !c.WantErr.empty());
    if (!got.Err) {
      EXPECT_EQ(got.Value.Quiet, c.WantQuiet);
      // SpentAt is never lowered here, so no poll has the budget spent.
      EXPECT_FALSE(got.Value.BudgetSpent);
    }
    EXPECT_EQ(clock.Sleeps(), c.WantSleeps);
    EXPECT_EQ(progress, c.WantProgress);
    for (const std::string& repo : c.Repos) {
      // Each poll asks each repository once, so no repository is fetched more often than there
      // were polls.
      EXPECT_LE(f.Fetches[repo], static_cast<int>(c.WantSleeps.size()) + 1) << repo;
    }
  }
}

TEST(WaitQuiet, EachUnreadableRepositoryIsWarnedAboutOnce) {
  FakeClock clock;
  // "gone" fails at every poll, but "busy" is read, so the loop never fails: busy runs at polls
  // one and two and is done at poll three, when 0 ≤ 0 makes it quiet.
  QuietFetch f({{"gone", {failed("not found (private repo without token in the config?)")}},
                {"busy",
                 {tasks({task(2, 1, "running")}), tasks({task(2, 1, "running")}),
                  tasks({task(2, 1, "success")})}}});
  std::vector<std::string> warnings;
  const std::vector<std::string> repos = {"gone", "busy"};
  const Result<gitea::QuietOutcome> got = gitea::WaitQuiet(
      repos, 0, f.Fetcher(), Seconds(20), Seconds(600), {},
      [&](std::string_view line) { warnings.emplace_back(line); }, clock);
  ASSERT_FALSE(got.Err);
  EXPECT_TRUE(got.Value.Quiet);
  // Asked at each of the three polls, though warned about once: the `warned` set in WaitQuiet
  // holds each name it has warned about.
  EXPECT_EQ(f.Fetches["gone"], 3);
  EXPECT_EQ(warnings, std::vector<std::string>{"warning: cannot check gone (not found (private "
                                               "repo without token in the config?))"});
}

TEST(WaitQuiet, APollTheBudgetCutShortEndsTheWaitUncounted) {
  // Two polls count 2 jobs; in the third the budget is spent and repo-b
  // cannot be read: the wait ends there, not quiet, with no warning and no
  // progress for that poll, and the second poll's count as the last.
  const Poll busy = tasks({task(14, 12, "running"), task(13, 12, "waiting")});
  struct Case {
    std::string Name;
    Poll Third;
    bool WantSpent;
  };
  const Case cases[] = {
      {"an unread repository with the budget spent", failed("timed out"), true},
      {"every repository read with the budget spent", busy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeClock clock;
    // With a maximum of 1, polls one and two count four jobs (two per repository) and say so.
    // Interval 20s, timeout 50s: polls at 0s and 20s sleep and the one at 40s is the last either
    // way.
    QuietFetch f({{"repo-a", {busy}}, {"repo-b", {busy, busy, c.Third}}});
    // Only the third poll has the budget spent. In the first case its unread repo-b ends the wait
    // before counting, so Last keeps poll two's four jobs and `unread` is never called; in the
    // second every repository was read, so the poll is counted as usual and the time runs out
    // after it.
    f.SpentAt = 3;
    std::vector<std::string> progress, warnings;
    const std::vector<std::string> repos = {"repo-a", "repo-b"};
    const Result<gitea::QuietOutcome> got = gitea::WaitQuiet(
        repos, 1, f.Fetcher(), Seconds(20), Seconds(50),
        [&](std::string_view line) { progress.emplace_back(line); },
        [&](std::string_view line) { warnings.emplace_back(line); }, clock);
    ASSERT_FALSE(got.Err);
    EXPECT_FALSE(got.Value.Quiet);
    EXPECT_EQ(got.Value.BudgetSpent, c.WantSpent);
    EXPECT_EQ(got.Value.Last.Count, 4);
    EXPECT_EQ(f.Polls, 3);
    EXPECT_EQ(progress.size(), c.WantSpent ? 2u : 3u);
    EXPECT_TRUE(warnings.empty());
  }
}

TEST(WaitQuiet, NegativeIntervalNeverPausesAndEmptySinkIsAllowed) {
  FakeClock clock;
  // Each poll takes a second of clock time; the loop gives up once the
  // elapsed time exceeds the 3s timeout by more than 2s, at 6s.
  Script script{{tasks({task(1, 1, "running")})}, &clock, Seconds(1)};
  const std::vector<std::string> repos = {"r"};
  const Result<gitea::QuietOutcome> got =
      gitea::WaitQuiet(repos, 0, script.Activity(), Seconds(-2), Seconds(3), {}, {}, clock);
  ASSERT_FALSE(got.Err);
  EXPECT_FALSE(got.Value.Quiet);
  EXPECT_EQ(script.Fetches, 6);
  EXPECT_EQ(clock.Sleeps(), repeated(Seconds(-2), 5));
  // Six fetches of a second each and nothing added by the five negative sleeps.
  EXPECT_EQ(clock.Elapsed(), Seconds(6));
}

}  // namespace

namespace {

// A failure on the way to the server, as the transport marks one.
Poll passing(const std::string& message) { return {{}, Failure::InTransit(Failure::New(message))}; }

TEST(WaitRun, FailuresInTransitAfterAnAnswerAreRetriedThreePollsInARow) {
  const Poll active = tasks({task(2, 7, "running")});
  const Poll green = tasks({task(2, 7, "success")});
  const Poll refused = passing("connection refused");
  const std::string still = "run #7 still active (1 jobs), waiting...";
  const std::string retry = "gitea unreachable (connection refused), retrying...";
  struct Case {
    std::string Name;
    std::vector<Poll> Polls;
    Duration Timeout;
    std::string WantErr;
    bool WantFinished;
    std::vector<std::string> WantProgress;
  };
  // "three in a row": the first poll answers, then each refused poll is retried and said, the
  // count reaching 3; the fifth answers green. "a fourth in a row": the count is already 3, so the
  // fourth refusal is returned. "the first poll": nothing has answered yet. "another kind": not
  // marked in transit. "the budget": timeout 20s, interval 10s; the refusals at 10s and 20s are
  // retried, and at 20s 30 > 20 ends the wait with no failure and run 7 from the first poll.
  const Case cases[] = {
      {"three in a row, then the verdict",
       {active, refused, refused, refused, green},
       Seconds(600),
       "",
       true,
       {still, retry, retry, retry}},
      {"a fourth in a row ends the wait",
       {active, refused, refused, refused, refused, green},
       Seconds(600),
       "connection refused",
       false,
       {still, retry, retry, retry}},
      {"an answer starts the count again",
       {active, refused, refused, refused, active, refused, refused, refused, green},
       Seconds(600),
       "",
       true,
       {still, retry, retry, retry, still, retry, retry, retry}},
      {"the first poll is never retried",
       {refused, green},
       Seconds(600),
       "connection refused",
       false,
       {}},
      {"a failure of another kind ends the wait",
       {active, failed("gitea answered 500 Internal Server Error: boom"), green},
       Seconds(600),
       "gitea answered 500 Internal Server Error: boom",
       false,
       {still}},
      {"the budget still bounds the retries",
       {active, refused},
       Seconds(20),
       "",
       false,
       {still, retry, retry}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeClock clock;
    Script s(c.Polls, &clock);
    std::vector<std::string> progress;
    const Result<gitea::RunOutcome> got = gitea::WaitRun(
        "app", s.Fetcher(), Seconds(10), c.Timeout,
        [&](std::string_view line) { progress.emplace_back(line); }, clock);
    EXPECT_EQ(got.Err.Message(), c.WantErr);
    // Read on failures too: then the outcome is the default one, with Finished false.
    EXPECT_EQ(got.Value.Finished, c.WantFinished);
    EXPECT_EQ(progress, c.WantProgress);
    // A wait the budget ended while the forge was away shows the run as
    // last read.
    if (c.WantErr.empty()) {
      EXPECT_EQ(got.Value.Watched.Number, 7);
    }
  }
}

TEST(WaitCommit, FailuresInTransitAfterAnAnswerAreRetried) {
  FakeClock clock;
  // The first poll answers with no run, which counts as an answer, so the 502 marked in transit
  // that follows is retried; the third poll finds run 7 finished and green. polls.at() throws on a
  // fourth fetch, bounding the loop to three.
  std::vector<Result<std::vector<gitea::Run>>> polls = {
      {{}, {}},
      {{}, Failure::InTransit(Failure::New("gitea answered 502 Bad Gateway: "))},
      {gitea::RunsFromTasks({task(2, 7, "success")}), {}}};
  size_t fetched = 0;
  const gitea::CommitFetcher fetch = [&](std::string_view) { return polls.at(fetched++); };
  std::vector<std::string> progress;
  const Result<gitea::CommitOutcome> got = gitea::WaitCommit(
      "app", "3be81a6", fetch, Seconds(10), Seconds(600),
      [&](std::string_view line) { progress.emplace_back(line); }, clock);
  ASSERT_FALSE(got.Err);
  EXPECT_TRUE(got.Value.Finished);
  EXPECT_TRUE(got.Value.Green);
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "no run for commit 3be81a6 yet, waiting...",
                          "gitea unreachable (gitea answered 502 Bad Gateway: ), retrying..."}));
}

// A repository that failed in transit is not counted as idle once a poll
// has been counted: a restart must not pass for a quiet machine.
TEST(WaitQuiet, ARepositoryFailingInTransitIsNotCountedAsIdle) {
  const Poll busy = tasks({task(14, 12, "running")});
  const Poll idle = tasks({});
  const Poll reset = passing("connection reset");
  struct Case {
    std::string Name;
    std::vector<Poll> RepoA;
    int WantPolls;
    std::vector<std::string> WantProgress;
    std::vector<std::string> WantWarnings;
  };
  const std::string busyLine = "1 active builds (max 0): repo-a#12(running)";
  // "a later poll is retried": poll one counts repo-a busy against a maximum of 0; poll two's
  // reset is retried, uncounted and unwarned; poll three finds it idle. "the first poll": nothing
  // has been counted yet, so the reset is not retried, repo-a is counted idle and warned about,
  // and the first poll is already quiet.
  const Case cases[] = {
      {"a later poll is retried",
       {busy, reset, idle},
       3,
       {busyLine, "gitea unreachable (connection reset), retrying..."},
       {}},
      {"the first poll counts it idle, as any unreadable repository",
       {reset, idle},
       1,
       {},
       {"warning: cannot check repo-a (connection reset)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeClock clock;
    // repo-b is idle throughout; only repo-a's answers differ between cases.
    QuietFetch f({{"repo-a", c.RepoA}, {"repo-b", {idle}}});
    std::vector<std::string> progress, warnings;
    const std::vector<std::string> repos = {"repo-a", "repo-b"};
    const Result<gitea::QuietOutcome> got = gitea::WaitQuiet(
        repos, 0, f.Fetcher(), Seconds(20), Seconds(600),
        [&](std::string_view line) { progress.emplace_back(line); },
        [&](std::string_view line) { warnings.emplace_back(line); }, clock);
    ASSERT_FALSE(got.Err);
    EXPECT_TRUE(got.Value.Quiet);
    EXPECT_EQ(f.Polls, c.WantPolls);
    EXPECT_EQ(progress, c.WantProgress);
    EXPECT_EQ(warnings, c.WantWarnings);
  }
}

// The time between two polls, in which a test acts on the forge: the
// forge stops after the first poll and is back after the second.
class RestartingClock : public FakeClock {
 public:
  explicit RestartingClock(testing::FakeForge& f) : forge_(f) {}
  void Sleep(Duration d) override {
    FakeClock::Sleep(d);
    ++sleeps_;
    if (sleeps_ == 1) forge_.Stop();
    if (sleeps_ == 2) restarted_ = forge_.Restart();
  }
  // What Restart returned at the second sleep; false if the loop never slept twice.
  bool Restarted() const { return restarted_; }

 private:
  testing::FakeForge& forge_;
  int sleeps_ = 0;
  bool restarted_ = false;
};

bool isRetryLine(const std::string& line) {
  // Only the start and end are matched: the text between comes from the transport's failure for
  // the request it made.
  return line.starts_with("gitea unreachable (Get \"") && line.ends_with("), retrying...");
}

// The loops over the real readers and transport, at every version the
// scripted Gitea plays: the second poll finds the forge stopped, the third
// finds it back on the same port, and the verdict is the server's.
TEST(WaitLoops, AForgeRestartedMidWaitCostsNoVerdict) {
  // Two states of run 40 in the scripted Gitea: job 81 running, then finished with success.
  const std::vector<std::vector<testing::GiteaRun>> moments = {
      {{40, 7, "fix", {testing::Running(81, "build", 12)}}},
      {{40, 7, "fix", {testing::Done(81, "build", "success", 12)}}}};
  // Each caller brings its own version of the scripted Gitea and its own token.
  for (const testing::Caller& s : testing::everyCaller()) {
    // The three loops by the names they are labelled with; each gets a fresh forge, client and
    // clock.
    for (const std::string loop : {"wait", "wait --commit", "wait-quiet"}) {
      SCOPED_TRACE(testing::name(s) + " " + loop);
      testing::FakeForge f;
      ASSERT_TRUE(f.Running());
      testing::ServeGitea(f, "hound", "app", moments, s.Version);
      const gitea::Client client = gitea::Client::New(f.URL(), "hound", s.Token);
      gitea::RunSource source(client);
      RestartingClock clock(f);
      std::vector<std::string> progress;
      const gitea::ProgressSink sink = [&](std::string_view line) { progress.emplace_back(line); };
      bool green = false;
      Failure err;
      if (loop == "wait") {
        gitea::NewestRunReader reader(source);
        const gitea::RunFetcher fetch = [&](std::string_view r) { return reader.Read(r); };
        Result<gitea::RunOutcome> got =
            gitea::WaitRun("app", fetch, Seconds(10), Seconds(600), sink, clock);
        err = got.Err;
        green = got.Value.Finished && got.Value.Green;
      } else if (loop == "wait --commit") {
        // The commit waited for is the head a default-built GiteaRun carries.
        const std::string sha = testing::GiteaRun{}.HeadSHA;
        gitea::CommitRunsReader reader(source);
        const gitea::CommitFetcher fetch = [&](std::string_view r) { return reader.Read(r, sha); };
        Result<gitea::CommitOutcome> got =
            gitea::WaitCommit("app", sha, fetch, Seconds(10), Seconds(600), sink, clock);
        err = got.Err;
        green = got.Value.Finished && got.Value.Green;
      } else {
        gitea::ActiveRunsReader reader(source);
        const gitea::ActivityFetcher fetch = [&](std::span<const std::string> r) {
          return reader.Read(r);
        };
        const std::vector<std::string> repos = {"app"};
        Result<gitea::QuietOutcome> got =
            gitea::WaitQuiet(repos, 0, fetch, Seconds(10), Seconds(600), sink, sink, clock);
        err = got.Err;
        green = got.Value.Quiet;
      }
      // The loop slept at least twice, so the third poll came after the forge was back.
      EXPECT_TRUE(clock.Restarted());
      ASSERT_FALSE(err) << err.Message();
      EXPECT_TRUE(green);
      // The first poll's waiting line and one retry line; the third poll gives the verdict and
      // says nothing.
      ASSERT_EQ(progress.size(), 2u);
      EXPECT_TRUE(isRetryLine(progress[1])) << progress[1];
    }
  }
}

}  // namespace
