// The built binary's wait and wait-quiet against a forge that serves the run
// routes of Gitea 1.25: jobs no runner has taken yet are waited for and
// counted; where the routes are missing or refused, the task list alone
// decides as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"
#include "testing/gitea_callers.h"

namespace {

using testing::Done;
using testing::FakeForge;
using testing::GiteaRun;
using testing::Held;
using testing::Queued;
using testing::Running;
using testing::Gitea;
using testing::active;
using testing::Runhound;
using testing::RunResult;
using testing::Sorted;

using Moments = std::vector<std::vector<GiteaRun>>;

const std::string kTasks = "/api/v1/repos/hound/app/actions/tasks?limit=30&page=1";
const std::string kNewestRun = "/api/v1/repos/hound/app/actions/runs?limit=1&page=1";
const std::string kVersion = "/api/v1/version";

// Answers `target` with `answers` in turn (the last repeats) ahead of the
// scripted Gitea served after it.
void answerFirst(FakeForge& f, const std::string& target, std::vector<testing::Answer> answers) {
  auto left = std::make_shared<std::vector<testing::Answer>>(std::move(answers));
  f.Serve([target, left](const testing::Request& req) -> std::optional<testing::Answer> {
    if (req.Target != target) return std::nullopt;
    testing::Answer a = left->front();
    if (left->size() > 1) left->erase(left->begin());
    return a;
  });
}

// Run 6 ended green; run 7 was pushed while the runner was busy elsewhere.
const GiteaRun kRun6{30, 6, "previous", {Done(60, "build", "success", 10)}};

TEST(WaitQueued, HoldsUntilTheRealRunHasEnded) {
  struct Case {
    std::string Name;
    Moments Polls;  // the forge's moments, one a poll
    std::string WantOut, WantErr;
    int WantStatus;
  };
  const Case cases[] = {
      {"busy runner: the newest task is the previous run's",
       {{kRun6, {31, 7, "new", {Queued(70, "build"), Queued(71, "lint")}}},
        {kRun6, {31, 7, "new", {Running(70, "build", 11), Queued(71, "lint")}}},
        {kRun6, {31, 7, "new", {Done(70, "build", "success", 11), Running(71, "lint", 12)}}},
        {kRun6,
         {31, 7, "new", {Done(70, "build", "success", 11), Done(71, "lint", "failure", 12)}}}},
       "run 7  lint               failure\n"
       "run 7  build              success\n",
       active(7, 2, 3) + "runhound: run finished RED\n",
       2},
      {"build, then deploy that needs it",
       {{kRun6, {31, 7, "new", {Running(70, "build", 11), Held(71, "deploy")}}},
        {kRun6, {31, 7, "new", {Done(70, "build", "success", 11), Held(71, "deploy")}}},
        {kRun6, {31, 7, "new", {Done(70, "build", "success", 11), Queued(71, "deploy")}}},
        {kRun6, {31, 7, "new", {Done(70, "build", "success", 11), Running(71, "deploy", 12)}}},
        {kRun6,
         {31, 7, "new", {Done(70, "build", "success", 11), Done(71, "deploy", "success", 12)}}}},
       "run 7  deploy             success\n"
       "run 7  build              success\n",
       active(7, 2, 4) + "runhound: run finished green\n",
       0},
      {"first run of a repository, no task at all yet",
       {{{31, 1, "first", {Queued(70, "build")}}},
        {{31, 1, "first", {Running(70, "build", 11)}}},
        {{31, 1, "first", {Done(70, "build", "success", 11)}}}},
       "run 1  build              success\n",
       active(1, 1, 2) + "runhound: run finished green\n",
       0},
      {"a skipped job has no task and is shown with its conclusion",
       {{kRun6, {31, 7, "new", {Running(70, "build", 11), Held(71, "deploy")}}},
        {kRun6,
         {31, 7, "new", {Done(70, "build", "failure", 11), Done(71, "deploy", "skipped", 0)}}}},
       "run 7  deploy             skipped\n"
       "run 7  build              failure\n",
       active(7, 2, 1) + "runhound: run finished RED\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge f;
    testing::ServeGitea(f, "hound", "app", c.Polls, Gitea::k1_25);
    Runhound rh;
    rh.ConfigFor(f.URL(), "owner-token");
    const RunResult r = rh.Run({"wait", "app", "--interval", "1ms"});
    EXPECT_EQ(r.Out, c.WantOut);
    EXPECT_EQ(r.Err, c.WantErr);
    EXPECT_EQ(r.Status, c.WantStatus);
    // One poll is the task list, the newest run and that run's jobs, sent
    // together: a connection for each, kept for the later polls. The
    // version, once, beside the first task list.
    EXPECT_EQ(f.Asked(kTasks), c.Polls.size());
    EXPECT_EQ(f.Targets().size(), 3 * c.Polls.size() + 1);
    EXPECT_LE(f.Connections(), 3u);
  }
}

// Jobs that run one after another leave moments where every task has ended
// and the next job has not been given to a runner yet.
TEST(WaitQueued, JobsFinishingOneAfterAnotherWithGapsNeverEndTheWaitEarly) {
  const auto run = [](testing::GiteaJob a, testing::GiteaJob b, testing::GiteaJob c) {
    return std::vector<GiteaRun>{kRun6, {31, 7, "chain", {a, b, c}}};
  };
  const Moments moments = {
      run(Running(70, "a", 11), Held(71, "b"), Held(72, "c")),
      run(Done(70, "a", "success", 11), Held(71, "b"), Held(72, "c")),
      run(Done(70, "a", "success", 11), Queued(71, "b"), Held(72, "c")),
      run(Done(70, "a", "success", 11), Running(71, "b", 12), Held(72, "c")),
      run(Done(70, "a", "success", 11), Done(71, "b", "success", 12), Held(72, "c")),
      run(Done(70, "a", "success", 11), Done(71, "b", "success", 12), Queued(72, "c")),
      run(Done(70, "a", "success", 11), Done(71, "b", "success", 12), Running(72, "c", 13)),
      run(Done(70, "a", "success", 11), Done(71, "b", "success", 12), Done(72, "c", "success", 13)),
  };
  FakeForge f;
  testing::ServeGitea(f, "hound", "app", moments, Gitea::k1_25);
  Runhound rh;
  rh.ConfigFor(f.URL(), "owner-token");
  const RunResult r = rh.Run({"wait", "app", "--interval", "1ms"});
  EXPECT_EQ(r.Out,
            "run 7  c                  success\n"
            "run 7  b                  success\n"
            "run 7  a                  success\n");
  EXPECT_EQ(r.Err, active(7, 3, 7) + "runhound: run finished green\n");
  EXPECT_EQ(r.Status, 0);
}

// Gitea before 1.25 lacks the run routes, which the version tells; 1.25
// keeps the run list from a token that is not the owner's. Either way the
// wait is today's: the task list's newest run decides at once, and the
// refused route is asked once.
TEST(WaitQueued, WithoutTheRunRoutesTheTaskListAloneDecides) {
  const Moments moments = {
      {kRun6, {31, 7, "new", {Queued(70, "build")}}},
      {kRun6, {31, 7, "new", {Running(70, "build", 11)}}},
  };
  for (const Gitea routes : {Gitea::k1_24, Gitea::k1_25OwnerOnly}) {
    SCOPED_TRACE(static_cast<int>(routes));
    FakeForge f;
    testing::ServeGitea(f, "hound", "app", moments, routes);
    Runhound rh;
    rh.ConfigFor(f.URL(), "reader-token");
    const RunResult r = rh.Run({"wait", "app", "--interval", "1ms"});
    EXPECT_EQ(r.Out, "run 6  build              success\n");
    EXPECT_EQ(r.Err, "runhound: run finished green\n");
    EXPECT_EQ(r.Status, 0);
    std::vector<std::string> want = {kTasks, kVersion};
    if (routes != Gitea::k1_24) want.push_back(kNewestRun);
    EXPECT_EQ(Sorted(f.Targets()), Sorted(want));
    EXPECT_LE(f.Connections(), 2u);
  }
}

TEST(WaitQueued, RefusedRouteIsNotAskedAgainInLaterPolls) {
  FakeForge f;
  testing::ServeGitea(f, "hound", "app",
                      {{{31, 7, "new", {Running(70, "build", 11)}}},
                       {{31, 7, "new", {Running(70, "build", 11)}}},
                       {{31, 7, "new", {Done(70, "build", "success", 11)}}}},
                      Gitea::k1_25OwnerOnly);
  Runhound rh;
  rh.ConfigFor(f.URL(), "reader-token");
  const RunResult r = rh.Run({"wait", "app", "--interval", "1ms"});
  EXPECT_EQ(r.Err, active(7, 1, 2) + "runhound: run finished green\n");
  // The version is asked once too.
  EXPECT_EQ(Sorted(f.Targets()), Sorted({kTasks, kVersion, kNewestRun, kTasks, kTasks}));
}

// Any other failure of a run route ends the wait as a failing task list does.
TEST(WaitQueued, OtherFailureOfARunRouteEndsTheWait) {
  FakeForge f;
  answerFirst(f, kNewestRun,
              {{.Status = 500, .ContentType = "text/plain", .Body = "database is locked\n"}});
  testing::ServeGitea(f, "hound", "app", {{{31, 7, "new", {Running(70, "build", 11)}}}},
                      Gitea::k1_25);
  Runhound rh;
  rh.ConfigFor(f.URL(), "owner-token");
  const RunResult r = rh.Run({"wait", "app", "--interval", "1ms"});
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "runhound: run list of hound/app: gitea answered 500 Internal Server Error: database "
            "is locked\n");
  EXPECT_EQ(r.Status, 1);
}

std::string pending(const std::string& repo) {
  return "/api/v1/repos/hound/" + repo +
         "/actions/jobs?status=queued&status=waiting&status=in_progress&limit=50&page=1";
}

// Run 7 (ID 31): a matrix of 60 jobs, of which job 55 failed.
GiteaRun matrixRun() {
  GiteaRun run{31, 7, "matrix"};
  for (int i = 0; i < 60; ++i) {
    run.Jobs.push_back(
        Done(1000 + i, "matrix-" + std::to_string(i), i == 55 ? "failure" : "success", 5000 + i));
  }
  return run;
}

TEST(WaitQueued, RunOfMoreJobsThanAPageIsReadWhole) {
  // The run routes give 50 jobs a page; where they name the run, every page
  // is read.
  for (const testing::Caller& c : {testing::Caller{Gitea::k1_25, "secret"},
                                   {Gitea::k1_26, ""},
                                   {Gitea::k1_26, "secret"},
                                   {Gitea::k1_27, "secret"}}) {
    SCOPED_TRACE(testing::name(c));
    FakeForge f;
    testing::ServeGitea(f, "hound", "app", {{matrixRun()}}, c.Version);
    Runhound rh;
    rh.ConfigFor(f.URL(), c.Token);
    RunResult r = rh.Run({"wait", "app", "--interval", "1ms"});
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 60) << r.Out;
    EXPECT_NE(r.Out.find("run 7  matrix-55          failure\n"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Err, "runhound: run finished RED\n");
    EXPECT_EQ(r.Status, 2);

    r = rh.Run({"wait", "app", "--interval", "1ms", "--json"});
    const nlohmann::json doc = nlohmann::json::parse(r.Out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << r.Out;
    EXPECT_EQ(doc["verdict"], "red");
    ASSERT_EQ(doc["runs"].size(), 1u);
    EXPECT_EQ(doc["runs"][0]["jobs"].size(), 60u);
    EXPECT_EQ(r.Status, 2);
  }
}

TEST(WaitQuietQueued, QueuedAndHeldBackJobsCountAsActive) {
  FakeForge f;
  // A site admin's token: the repositories' own lists answer it, the
  // owner's do not (a user, not the token's), so each is read alone.
  testing::ServeGiteaToken(f, "token", "admin");
  // heavy-a: one job taken, one waiting for the runner, one held back.
  testing::ServeGitea(
      f, "hound", "heavy-a",
      {{{50, 12, "render", {Running(90, "build", 5), Queued(91, "test"), Held(92, "deploy")}}},
       {{50,
         12,
         "render",
         {Done(90, "build", "success", 5), Running(91, "test", 6), Held(92, "deploy")}}},
       {{50,
         12,
         "render",
         {Done(90, "build", "success", 5), Done(91, "test", "success", 6),
          Done(92, "deploy", "success", 7)}}}},
      Gitea::k1_25);
  // heavy-b refuses the run routes: its task list alone counts.
  testing::ServeGitea(f, "hound", "heavy-b",
                      {{{60, 3, "x", {Running(95, "build", 8), Queued(96, "test")}}},
                       {{60, 3, "x", {Done(95, "build", "success", 8), Queued(96, "test")}}}},
                      Gitea::k1_25OwnerOnly);
  Runhound rh;
  rh.ConfigFor(f.URL(), "token", {"heavy-a", "heavy-b"});
  const RunResult r = rh.Run({"wait-quiet", "--interval", "1ms", "--max-active", "0"});
  EXPECT_EQ(r.Err,
            "runhound: 4 active builds (max 0): heavy-a#12(blocked) heavy-a#12(waiting) "
            "heavy-a#12(running) heavy-b#3(running)\n"
            "runhound: 2 active builds (max 0): heavy-a#12(blocked) heavy-a#12(running)\n");
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Status, 0);
  // The run list, for the run numbers, in the first poll and while jobs are
  // pending, beside the other lists. The refused route once.
  EXPECT_EQ(f.Asked(pending("heavy-a")), 3u);
  EXPECT_EQ(f.Asked("/api/v1/repos/hound/heavy-a/actions/runs?limit=50&page=1"), 3u);
  EXPECT_EQ(f.Asked(pending("heavy-b")), 1u);
  // Every list of a poll at once, on connections kept from poll to poll.
  EXPECT_LE(f.Connections(), 6u);
}

TEST(WaitQuietQueued, RepositoryListedTwiceIsAskedAndCountedOnce) {
  // Gitea finds a repository by its name in any case: heavy-a is listed
  // three times, and is one repository.
  FakeForge f;
  // A site admin's token: the repositories' own lists answer it, the
  // owner's do not (a user, not the token's), so each is read alone.
  testing::ServeGiteaToken(f, "token", "admin");
  testing::ServeGitea(f, "hound", "heavy-a",
                      {{{50, 12, "render", {Running(90, "build", 5)}}},
                       {{50, 12, "render", {Done(90, "build", "success", 5)}}}},
                      Gitea::k1_26);
  testing::ServeGitea(f, "hound", "heavy-b", {{kRun6}}, Gitea::k1_26);
  Runhound rh;
  rh.ConfigFor(f.URL(), "token", {"heavy-a", "heavy-b", "heavy-a", "HEAVY-A"});
  const RunResult r = rh.Run({"wait-quiet", "--interval", "1ms", "--max-active", "0"});
  EXPECT_EQ(r.Err, "runhound: 1 active builds (max 0): heavy-a#12(running)\n");
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Status, 0);
  // One request of each list a poll, two polls.
  EXPECT_EQ(f.Asked("/api/v1/repos/hound/heavy-a/actions/tasks?limit=10&page=1"), 2u);
  EXPECT_EQ(f.Asked(pending("heavy-a")), 2u);
  for (const std::string& t : f.Targets()) EXPECT_EQ(t.find("HEAVY-A"), std::string::npos) << t;
}

TEST(WaitQuietQueued, MoreActiveJobsThanAPageAreCountedAll) {
  // A matrix of 60 jobs waits for the runner: the job list gives 50 a page.
  GiteaRun queued{50, 12, "render"}, done{50, 12, "render"};
  for (int i = 0; i < 60; ++i) {
    queued.Jobs.push_back(Queued(100 + i, "m" + std::to_string(i)));
    done.Jobs.push_back(Done(100 + i, "m" + std::to_string(i), "success", 300 + i));
  }
  FakeForge f;
  testing::ServeGitea(f, "hound", "heavy", {{queued}, {done}}, Gitea::k1_26);
  Runhound rh;
  rh.ConfigFor(f.URL(), "token", {"heavy"});
  const RunResult r = rh.Run({"wait-quiet", "--interval", "1ms", "--max-active", "55"});
  EXPECT_TRUE(r.Err.starts_with("runhound: 60 active builds (max 55): heavy#12(waiting) "))
      << r.Err;
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Status, 0);
}

TEST(WaitQuietQueued, OtherFailureOfTheJobsRouteCountsTheRepoAsUnreadable) {
  FakeForge f;
  // A site admin's token: the repositories' own lists answer it, the
  // owner's do not (a user, not the token's), so each is read alone.
  testing::ServeGiteaToken(f, "token", "admin");
  // The jobs route of heavy-a fails, then answers no job. heavy-b reads fine
  // and is idle, so the poll did check something.
  answerFirst(
      f, pending("heavy-a"),
      {{.Status = 502, .ContentType = "text/plain", .Body = "bad gateway"}, {.Body = "{}"}});
  testing::ServeGitea(f, "hound", "heavy-a", {{{50, 12, "render", {Running(90, "build", 5)}}}},
                      Gitea::k1_25);
  testing::ServeGitea(f, "hound", "heavy-b", {{kRun6}}, Gitea::k1_25);
  Runhound rh;
  rh.ConfigFor(f.URL(), "token", {"heavy-a", "heavy-b"});
  const RunResult r = rh.Run({"wait-quiet", "--interval", "1ms", "--max-active", "0"});
  // The first poll warns and counts heavy-a as idle, as a failing task list
  // would be.
  EXPECT_EQ(r.Err,
            "runhound: warning: cannot check heavy-a (job list of hound/heavy-a: gitea answered "
            "502 Bad Gateway: bad gateway)\n");
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Status, 0);
}

TEST(WaitQuietQueued, JobsRouteFailingForEveryRepoIsNoQuiet) {
  FakeForge f;
  // A site admin's token: the repositories' own lists answer it, the
  // owner's do not (a user, not the token's), so each is read alone.
  testing::ServeGiteaToken(f, "token", "admin");
  answerFirst(f, pending("heavy-a"),
              {{.Status = 502, .ContentType = "text/plain", .Body = "bad gateway"}});
  testing::ServeGitea(f, "hound", "heavy-a", {{{50, 12, "render", {Running(90, "build", 5)}}}},
                      Gitea::k1_25);
  Runhound rh;
  rh.ConfigFor(f.URL(), "token", {"heavy-a"});
  const RunResult r = rh.Run({"wait-quiet", "--interval", "1ms", "--max-active", "0"});
  EXPECT_EQ(r.Err,
            "runhound: warning: cannot check heavy-a (job list of hound/heavy-a: gitea answered "
            "502 Bad Gateway: bad gateway)\nrunhound: no heavy repository could be checked "
            "(heavy-a: job list of hound/heavy-a: gitea answered 502 Bad Gateway: bad "
            "gateway)\n");
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Status, 1);
}

}  // namespace

namespace {

// Three heavy repositories of the organisation hound over four polls: one
// busy all along (its jobs' tasks in another order than the jobs), one
// busy for the first two, one quiet; and another owner's busy repository.
void serveOrganisation(FakeForge& f, Gitea v, const std::string& login) {
  testing::ServeGiteaOwner(f, {.Name = "hound", .Organisation = true, .Owners = {"ann"}});
  testing::ServeGiteaToken(f, "token", login);
  const GiteaRun busy{50, 12, "render", {Running(90, "build", 15), Running(91, "test", 13)}};
  testing::ServeGitea(
      f, "hound", "alpha",
      {{busy},
       {busy, {51, 13, "again", {Queued(92, "build")}}},
       {busy, {51, 13, "again", {Running(92, "build", 16)}}},
       {{50, 12, "render", {Done(90, "build", "success", 15), Done(91, "test", "success", 13)}},
        {51, 13, "again", {Done(92, "build", "success", 16)}}}},
      v);
  testing::ServeGitea(
      f, "hound", "beta",
      {{{60, 3, "x", {Running(95, "build", 8), Held(96, "deploy")}}},
       {{60, 3, "x", {Running(95, "build", 8), Held(96, "deploy")}}},
       {{60, 3, "x", {Done(95, "build", "success", 8), Done(96, "deploy", "success", 9)}}}},
      v);
  testing::ServeGitea(f, "hound", "gamma", {{kRun6}}, v);
  testing::ServeGitea(f, "ann", "alpha", {{{70, 1, "mine", {Running(97, "build", 20)}}}}, v);
}

}  // namespace

// The owner's job list changes no byte of what wait-quiet prints, in text
// and in JSON, nor its status: the organisation's owner, whose polls ask
// the owner's list, is told what a site admin, whose polls ask each
// repository's lists, is told; and each of its polls after the first asks
// the list, and a task list only where a job began running.
TEST(WaitQuietQueued, OwnersListPrintsWhatEachRepositorysListsPrint) {
  for (const Gitea v : {Gitea::k1_25, Gitea::k1_26, Gitea::k1_27}) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(testing::GiteaVersionText(v) + (json ? ", --json" : ""));
      std::vector<std::string> args = {"wait-quiet", "--interval", "1ms", "--max-active", "0"};
      if (json) args.push_back("--json");
      FakeForge owner, admin;
      serveOrganisation(owner, v, "ann");
      serveOrganisation(admin, v, "admin");
      Runhound rhOwner, rhAdmin;
      rhOwner.ConfigFor(owner.URL(), "token", {"alpha", "beta", "gamma"});
      rhAdmin.ConfigFor(admin.URL(), "token", {"alpha", "beta", "gamma"});
      const RunResult got = rhOwner.Run(args);
      const RunResult want = rhAdmin.Run(args);
      EXPECT_EQ(got.Out, want.Out);
      EXPECT_EQ(got.Err, want.Err);
      EXPECT_EQ(got.Status, want.Status);
      if (!json) {
        EXPECT_EQ(got.Err,
                  "runhound: 4 active builds (max 0): alpha#12(running) alpha#12(running) "
                  "beta#3(blocked) beta#3(running)\n"
                  "runhound: 5 active builds (max 0): alpha#13(waiting) alpha#12(running) "
                  "alpha#12(running) beta#3(blocked) beta#3(running)\n"
                  "runhound: 3 active builds (max 0): alpha#13(running) alpha#12(running) "
                  "alpha#12(running)\n");
      }
      EXPECT_EQ(got.Status, 0);
      const std::string list =
          "/api/v1/orgs/hound/actions/jobs?status=queued&status=waiting&status=in_progress"
          "&limit=50&page=1";
      EXPECT_EQ(owner.Asked(list), 4u);
      EXPECT_EQ(admin.Asked(list), 1u);  // refused once
      // The task lists: each in the first poll; alpha's again when #13's
      // job began running; on 1.27 each in every poll.
      const bool v127 = v == Gitea::k1_27;
      const auto tasks = [](const std::string& repo) {
        return "/api/v1/repos/hound/" + repo + "/actions/tasks?limit=10&page=1";
      };
      EXPECT_EQ(owner.Asked(tasks("alpha")), v127 ? 4u : 2u);
      EXPECT_EQ(owner.Asked(tasks("beta")), v127 ? 4u : 1u);
      EXPECT_EQ(owner.Asked(tasks("gamma")), v127 ? 4u : 1u);
      for (const std::string& t : owner.Targets()) {
        EXPECT_EQ(t.find("status=queued&status=waiting&status=in_progress&limit=50&page=1") !=
                          std::string::npos &&
                      t.starts_with("/api/v1/repos/"),
                  false)
            << t;
      }
    }
  }
}
