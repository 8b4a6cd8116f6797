// The built binary where the forge holds back the answers of the requests
// asked first, so that answers to requests sent together arrive in another
// order than they were asked: what every command prints, warns and returns
// stays what answers in turn give; and what a poll asks again, and what it
// does not.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"
#include "testing/gitea_callers.h"

namespace {

using testing::Done;
using testing::FakeForge;
using testing::Gitea;
using testing::GiteaRun;
using testing::Held;
using testing::Queued;
using testing::Rerun;
using testing::Running;
using std::chrono::milliseconds;
using testing::active;
using testing::Caller;
using testing::everyCaller;
using testing::name;
using testing::Runhound;
using testing::RunResult;

using Moments = std::vector<std::vector<GiteaRun>>;

// The API routes of one repository of the test owner: "/api/v1/repos/hound/app/".
std::string api(const std::string& repo) { return "/api/v1/repos/hound/" + repo + "/"; }
std::string tasks(const std::string& repo, int limit) {
  return api(repo) + "actions/tasks?limit=" + std::to_string(limit) + "&page=1";
}
std::string pending(const std::string& repo) {
  return api(repo) + "actions/jobs?status=queued&status=waiting&status=in_progress&limit=50&page=1";
}

// Answers every request for `repo` with `answer` until its task list is
// asked a second time: the repository fails the whole first poll of
// wait-quiet, whatever that poll asks of it and in whatever order.
// `tasksAnswer`, when given, answers the task list instead. Added before
// ServeGitea for the repository, which then sees the polls from the second
// on.
void failFirstPoll(FakeForge& f, const std::string& repo, testing::Answer answer,
                   std::optional<testing::Answer> tasksAnswer = std::nullopt) {
  auto lists = std::make_shared<int>(0);
  const std::string prefix = api(repo), list = api(repo) + "actions/tasks?";
  f.Serve([=](const testing::Request& r) -> std::optional<testing::Answer> {
    if (!r.Target.starts_with(prefix)) return std::nullopt;
    const bool isList = r.Target.starts_with(list);
    if (isList) ++*lists;
    if (*lists > 1) return std::nullopt;
    return isList && tasksAnswer ? *tasksAnswer : answer;
  });
}

// Four heavy repositories, the first asked answering last: one missing in
// every poll, one failing its first poll, two busy for a while. The
// warnings come once each, in the configured order, before the poll's
// count; the count names the jobs in the configured order too.
TEST(WaitQuietOrder, WarningsAndBusyBuildsKeepTheConfiguredOrder) {
  FakeForge f;
  // A site admin's token: the repositories' own lists answer it, the
  // owner's do not (a user, not the token's), so each is read alone.
  testing::ServeGiteaToken(f, "secret", "admin");
  failFirstPoll(
      f, "gamma", {.Status = 500, .ContentType = "text/plain", .Body = "jobs: database is locked"},
      testing::Answer{
          .Status = 500, .ContentType = "text/plain", .Body = "tasks: database is locked"});
  testing::ServeGitea(
      f, "hound", "alpha",
      {{{50, 12, "render", {Running(90, "build", 5), Queued(91, "test")}}},
       {{50, 12, "render", {Done(90, "build", "success", 5), Running(91, "test", 6)}}},
       {{50, 12, "render", {Done(90, "build", "success", 5), Done(91, "test", "success", 6)}}}},
      Gitea::k1_26);
  // "gone" is served by nobody: the forge answers 404.
  testing::ServeGitea(
      f, "hound", "beta",
      {{{60, 3, "x", {Running(95, "build", 8), Held(96, "deploy")}}},
       {{60, 3, "x", {Done(95, "build", "success", 8), Done(96, "deploy", "success", 9)}}}},
      Gitea::k1_26);
  testing::ServeGitea(f, "hound", "gamma",
                      {{{70, 4, "y", {Running(97, "lint", 10)}}},
                       {{70, 4, "y", {Done(97, "lint", "failure", 10)}}}},
                      Gitea::k1_26);
  f.Hold(api("alpha"), milliseconds(15));
  f.Hold(api("gone"), milliseconds(10));
  f.Hold(api("beta"), milliseconds(5));
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret", {"alpha", "gone", "beta", "gamma"});
  const RunResult r = rh.Run({"wait-quiet", "--interval", "1ms", "--max-active", "0"});
  EXPECT_EQ(r.Err,
            "runhound: warning: cannot check gone (task list of hound/gone: not found (no such "
            "repository or object, or one this token may not read))\n"
            "runhound: warning: cannot check gamma (gitea answered 500 Internal Server Error: "
            "tasks: database is locked)\n"
            "runhound: 4 active builds (max 0): alpha#12(waiting) alpha#12(running) "
            "beta#3(blocked) beta#3(running)\n"
            "runhound: 2 active builds (max 0): alpha#12(running) gamma#4(running)\n");
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Status, 0);
  // Every repository's task list in every poll: the missing one too, which
  // may have been made since.
  for (const char* repo : {"alpha", "gone", "beta", "gamma"}) {
    SCOPED_TRACE(repo);
    EXPECT_EQ(f.Asked(tasks(repo, 10)), 3u);
  }
}

// A repository missing in one poll may have been made by the next: it is
// read whole then, the job list that shows a job no runner has taken
// included.
TEST(WaitQuietOrder, RepositoryMissingInOnePollIsAskedAgainInTheNext) {
  for (const Gitea v : {Gitea::k1_25, Gitea::k1_26, Gitea::k1_27}) {
    SCOPED_TRACE(testing::GiteaVersionText(v));
    FakeForge f;
    // A site admin's token: the repositories' own lists answer it, the
    // owner's do not (a user, not the token's), so each is read alone.
    testing::ServeGiteaToken(f, "secret", "admin");
    failFirstPoll(f, "late", testing::GiteaError(404, "The target couldn't be found."));
    testing::ServeGitea(f, "hound", "app",
                        {{{50, 12, "render", {Running(90, "build", 5)}}},
                         {{50, 12, "render", {Running(90, "build", 5)}}},
                         {{50, 12, "render", {Done(90, "build", "success", 5)}}}},
                        v);
    testing::ServeGitea(f, "hound", "late",
                        {{{31, 1, "first", {Queued(70, "build")}}},
                         {{31, 1, "first", {Done(70, "build", "success", 11)}}}},
                        v);
    f.Hold(api("app"), milliseconds(10));
    Runhound rh;
    rh.ConfigFor(f.URL(), "secret", {"app", "late"});
    const RunResult r = rh.Run({"wait-quiet", "--interval", "1ms", "--max-active", "0"});
    EXPECT_EQ(r.Err,
              "runhound: warning: cannot check late (task list of hound/late: not found (no such "
              "repository or object, or one this token may not read))\n"
              "runhound: 1 active builds (max 0): app#12(running)\n"
              "runhound: 2 active builds (max 0): app#12(running) late#1(waiting)\n");
    EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(f.Asked(tasks("late", 10)), 3u);
    EXPECT_GE(f.Asked(pending("late")), 2u);
  }
}

// Gitea 1.24 has no job list: the route is refused in every repository, and
// is asked at most once in each, while the task lists are asked every poll.
TEST(WaitQuietOrder, RouteTheServerLacksIsNotAskedAgain) {
  const std::vector<std::string> heavy = {"alpha", "beta", "gamma"};
  FakeForge f;
  testing::ServeGitea(
      f, "hound", "alpha",
      {{{50, 12, "a", {Running(90, "build", 5), Running(91, "test", 6)}}},
       {{50, 12, "a", {Done(90, "build", "success", 5), Running(91, "test", 6)}}},
       {{50, 12, "a", {Done(90, "build", "success", 5), Done(91, "test", "success", 6)}}}},
      Gitea::k1_24);
  testing::ServeGitea(f, "hound", "beta",
                      {{{60, 3, "b", {Running(95, "build", 8)}}},
                       {{60, 3, "b", {Done(95, "build", "failure", 8)}}}},
                      Gitea::k1_24);
  testing::ServeGitea(f, "hound", "gamma", {{{70, 4, "c", {Done(97, "lint", "success", 10)}}}},
                      Gitea::k1_24);
  f.Hold(api("alpha"), milliseconds(10));
  f.Hold(api("beta"), milliseconds(5));
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret", heavy);
  const RunResult r = rh.Run({"wait-quiet", "--interval", "1ms", "--max-active", "0"});
  EXPECT_EQ(r.Err,
            "runhound: 3 active builds (max 0): alpha#12(running) alpha#12(running) "
            "beta#3(running)\n"
            "runhound: 1 active builds (max 0): alpha#12(running)\n");
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Status, 0);
  size_t lists = 0;
  for (const std::string& repo : heavy) {
    SCOPED_TRACE(repo);
    EXPECT_EQ(f.Asked(tasks(repo, 10)), 3u);
    EXPECT_LE(f.Asked(pending(repo)), 1u);
    lists += f.Asked(pending(repo));
  }
  EXPECT_LE(lists, heavy.size());
}

// Run 6 ended green; run 7's build runs, then passes.
const GiteaRun kRun6{30,
                     6,
                     "previous",
                     {Done(60, "build", "success", 10)},
                     "0123456789abcdef0123456789abcdef01234567"};
const Moments kNewest = {
    {kRun6, {31, 7, "new", {Running(70, "build", 11), Done(71, "lint", "success", 12)}}},
    {kRun6, {31, 7, "new", {Done(70, "build", "success", 11), Done(71, "lint", "success", 12)}}},
};

// The task list answers after the run list and the version, for every
// version and caller: the wait prints what it did with the answers in turn.
TEST(WaitOrder, TaskListAnsweringLastChangesNoByte) {
  for (const Caller& s : everyCaller()) {
    SCOPED_TRACE(name(s));
    FakeForge f;
    testing::ServeGitea(f, "hound", "app", kNewest, s.Version);
    f.Hold(api("app") + "actions/tasks", milliseconds(10));
    f.Hold("/api/v1/version", milliseconds(5));
    Runhound rh;
    rh.ConfigFor(f.URL(), s.Token);
    const RunResult r = rh.Run({"wait", "app", "--interval", "1ms"});
    EXPECT_EQ(r.Out,
              "run 7  lint               success\n"
              "run 7  build              success\n");
    EXPECT_EQ(r.Err, active(7, 2, 1) + "runhound: run finished green\n");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(f.Asked(tasks("app", 30)), 2u);
  }
}

// Two runs of one commit (a push and a pull request), the newest's answers
// held back most: the task list, the statuses and the newest run's jobs
// arrive after the rest. With the commit in full, and abbreviated where no
// token is given: with one, the full SHA the first poll learns switches the
// later polls to the run list, which the scripted Gitea, moving on when a
// route is asked again, would take for the same moment.
TEST(WaitOrder, CommitRunsAnsweringOutOfOrderChangeNoByte) {
  const std::string sha = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";
  const auto push = [&sha](testing::GiteaJob build) {
    return GiteaRun{31, 7, "push", {std::move(build)}, sha, "push"};
  };
  const auto pull = [&sha](testing::GiteaJob build) {
    return GiteaRun{
        32, 8, "pull", {std::move(build), Done(73, "lint", "success", 14)}, sha, "pull_request"};
  };
  const Moments moments = {
      {kRun6, push(Running(70, "build", 11)), pull(Running(72, "build", 13))},
      {kRun6, push(Done(70, "build", "success", 11)), pull(Running(72, "build", 13))},
      {kRun6, push(Done(70, "build", "success", 11)), pull(Done(72, "build", "failure", 13))},
  };
  for (const Caller& s : everyCaller()) {
    for (const std::string& given : {sha, sha.substr(0, 10)}) {
      if (given != sha && !s.Token.empty()) continue;
      SCOPED_TRACE(name(s) + ", " + given);
      FakeForge f;
      testing::ServeGitea(f, "hound", "app", moments, s.Version);
      f.Hold(api("app") + "actions/tasks", milliseconds(10));
      f.Hold(api("app") + "commits/", milliseconds(5));
      f.Hold(api("app") + "actions/runs/32", milliseconds(10));
      f.Hold("/api/v1/version", milliseconds(5));
      Runhound rh;
      rh.ConfigFor(f.URL(), s.Token);
      const RunResult r = rh.Run({"wait", "app", "--commit", given, "--interval", "1ms"});
      EXPECT_EQ(r.Out,
                "run 8  lint               success\n"
                "run 8  build              failure\n"
                "run 7  build              success\n");
      EXPECT_EQ(r.Err, active(8, 2, 2) + "runhound: run finished RED\n");
      EXPECT_EQ(r.Status, 2);
    }
  }
}

// The log of a job, the requests asked before the job is known (the task
// list, the run list, the version) answering last: the same bytes.
TEST(LogOrder, EarlyAnswersArrivingLastChangeNoByte) {
  // Run 7 (ID 40): lint failed and passed on re-run as task 12, test ran as
  // task 11.
  const Moments moments = {{{40,
                             7,
                             "fix",
                             {Rerun(Done(81, "lint", "success", 12), {{10, "failure"}}),
                              Done(82, "test", "success", 11)}}}};
  for (const Caller& s : everyCaller()) {
    SCOPED_TRACE(name(s));
    FakeForge f;
    testing::ServeGitea(f, "hound", "app", moments, s.Version);
    f.Hold(api("app") + "actions/tasks", milliseconds(10));
    f.Hold(api("app") + "actions/runs?", milliseconds(5));
    f.Hold("/api/v1/version", milliseconds(5));
    Runhound rh;
    rh.ConfigFor(f.URL(), s.Token);
    for (const auto& [job, log] :
         {std::pair<const char*, const char*>{"0", "log of lint, task 12\n"},
          {"1", "log of test, task 11\n"}}) {
      SCOPED_TRACE(job);
      const RunResult r = rh.Run({"log", "app", "7", "--job", job});
      EXPECT_EQ(r.Out, log);
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.Status, 0);
    }
  }
}

}  // namespace
