// The built binary against the scripted Gitea at every version it plays,
// with and without a token: re-runs judged by their latest attempt, held-back
// and cancelling jobs, the log of a job's latest attempt, and every list
// asked a page at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"
#include "testing/gitea_callers.h"

namespace {

using testing::Done;
using testing::FakeForge;
using testing::Gitea;
using testing::GiteaJob;
using testing::GiteaRun;
using testing::Held;
using testing::Queued;
using testing::Rerun;
using testing::Running;
using testing::active;
using testing::Caller;
using testing::everyCaller;
using testing::name;
using testing::Runhound;
using testing::RunResult;

using Moments = std::vector<std::vector<GiteaRun>>;

// Whether the jobs no runner has taken are listed to this caller.
bool listsJobs(const Caller& s) {
  if (s.Version == Gitea::k1_23 || s.Version == Gitea::k1_24) return false;
  // Anonymous callers see the newest task's run from 1.26 on; a token not
  // the owner's on 1.25 sees none.
  if (s.Token.empty()) return s.Version == Gitea::k1_26 || s.Version == Gitea::k1_27;
  return s.Version != Gitea::k1_25OwnerOnly;
}

// No list request may go without a page, unless its limit is 0 or less.
void expectPaged(const FakeForge& f) {
  for (const std::string& t : f.Targets()) {
    if (t.find("/tasks") == std::string::npos && t.find("/runs?") == std::string::npos &&
        t.find("/jobs?") == std::string::npos && t.find("/releases") == std::string::npos) {
      continue;
    }
    EXPECT_NE(t.find("&page="), std::string::npos) << t;
  }
}

RunResult wait(FakeForge& f, const Caller& s, const Moments& moments) {
  testing::ServeGitea(f, "hound", "app", moments, s.Version);
  Runhound rh;
  rh.ConfigFor(f.URL(), s.Token);
  return rh.Run({"wait", "app", "--interval", "1ms"});
}

TEST(Versions, AJobThatPassedOnReRunIsGreen) {
  // lint failed as task 10 and passed as task 12.
  const Moments moments = {{{40,
                             7,
                             "fix",
                             {Rerun(Done(81, "lint", "success", 12), {{10, "failure"}}),
                              Done(82, "build", "success", 11)}}}};
  for (const Caller& s : everyCaller()) {
    SCOPED_TRACE(name(s));
    FakeForge f;
    const RunResult r = wait(f, s, moments);
    EXPECT_EQ(r.Out, "run 7  lint               success\nrun 7  build              success\n");
    EXPECT_EQ(r.Err, "runhound: run finished green\n");
    EXPECT_EQ(r.Status, 0);
    expectPaged(f);
  }
}

TEST(Versions, AReRunStillGoingHoldsTheWait) {
  // lint failed; its re-run runs, then fails again.
  const GiteaJob build = Done(82, "build", "success", 11);
  const Moments running = {
      {{40, 7, "fix", {Rerun(Running(81, "lint", 12), {{10, "failure"}}), build}}},
      {{40, 7, "fix", {Rerun(Done(81, "lint", "failure", 12), {{10, "failure"}}), build}}}};
  // The re-run waits for a runner first: its job's latest attempt has no
  // task yet, the task list shows only the failed one.
  GiteaJob queued = Queued(81, "lint");
  queued.Tasks = {{10, "failure"}};
  const Moments requeued = {
      {{40, 7, "fix", {queued, build}}},
      {{40, 7, "fix", {Rerun(Done(81, "lint", "success", 12), {{10, "failure"}}), build}}}};
  for (const Caller& s : everyCaller()) {
    SCOPED_TRACE(name(s));
    {
      FakeForge f;
      const RunResult r = wait(f, s, running);
      EXPECT_EQ(r.Out, "run 7  lint               failure\nrun 7  build              success\n");
      EXPECT_EQ(r.Err, active(7, 2, 1) + "runhound: run finished RED\n");
      EXPECT_EQ(r.Status, 2);
    }
    {
      // Only where the job is listed can the queued attempt be seen; the
      // task list alone still shows the first attempt's failure.
      FakeForge f;
      const RunResult r = wait(f, s, requeued);
      if (listsJobs(s)) {
        EXPECT_EQ(r.Err, active(7, 2, 1) + "runhound: run finished green\n");
        EXPECT_EQ(r.Status, 0);
      } else {
        EXPECT_EQ(r.Err, "runhound: run finished RED\n");
        EXPECT_EQ(r.Status, 2);
      }
    }
  }
}

TEST(Versions, ACancellingJobHoldsTheWaitAndContinueOnErrorIsGreen) {
  GiteaJob cancelling{81, "deploy", "cancelling", {{12, "cancelling"}}};
  const Moments cancel = {
      {{40, 7, "fix", {Done(80, "build", "success", 11), cancelling}}},
      {{40, 7, "fix", {Done(80, "build", "success", 11), Done(81, "deploy", "cancelled", 12)}}}};
  GiteaJob allowed = Done(81, "lint", "failure", 12);
  allowed.ContinueOnError = true;
  const Moments tolerated = {{{40, 7, "fix", {Done(80, "build", "success", 11), allowed}}}};
  for (const std::string token : {"", "secret"}) {
    SCOPED_TRACE(token);
    const Caller s{Gitea::k1_27, token};
    {
      FakeForge f;
      const RunResult r = wait(f, s, cancel);
      EXPECT_EQ(r.Err, active(7, 2, 1) + "runhound: run finished RED\n");
      EXPECT_EQ(r.Status, 2);
    }
    {
      // Gitea's conclusion counts the failure as passed; the job line still
      // says what the job did.
      FakeForge f;
      const RunResult r = wait(f, s, tolerated);
      EXPECT_EQ(r.Out, "run 7  lint               failure\nrun 7  build              success\n");
      EXPECT_EQ(r.Err, "runhound: run finished green\n");
      EXPECT_EQ(r.Status, 0);
    }
  }
}

TEST(Versions, WaitQuietCountsWhatLoadsTheMachine) {
  // A run held back for an approval loads nothing; a build that runs while
  // its deploy waits on it counts both.
  const Moments approval = {{{40, 7, "pr", {Held(80, "build"), Held(81, "deploy")}}}};
  const Moments building = {{{41, 8, "main", {Running(82, "build", 12), Held(83, "deploy")}}}};
  for (const Caller& s : everyCaller()) {
    if (!listsJobs(s) || s.Token.empty()) continue;  // held-back jobs show on the job list only
    SCOPED_TRACE(name(s));
    {
      FakeForge f;
      testing::ServeGitea(f, "hound", "app", approval, s.Version);
      Runhound rh;
      rh.ConfigFor(f.URL(), s.Token, {"app"});
      const RunResult r = rh.Run({"wait-quiet", "--max-active", "0", "--timeout", "0"});
      EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.Status, 0);
      expectPaged(f);
    }
    {
      FakeForge f;
      testing::ServeGitea(f, "hound", "app", building, s.Version);
      Runhound rh;
      rh.ConfigFor(f.URL(), s.Token, {"app"});
      const RunResult r = rh.Run({"wait-quiet", "--max-active", "1", "--timeout", "0"});
      EXPECT_EQ(r.Out, "");
      EXPECT_EQ(r.Err,
                "runhound: 2 active builds (max 1): app#8(blocked) app#8(running)\n"
                "runhound: timeout — runner still busy\n");
      EXPECT_EQ(r.Status, 3);
    }
  }
}

TEST(Versions, LogPrintsTheLatestAttemptOfTheRunsJobN) {
  // Run 7 (ID 40): docs was skipped, lint failed and passed on re-run as
  // task 12, test ran as task 11.
  const Moments moments = {
      {{40,
        7,
        "fix",
        {Done(80, "docs", "skipped", 0), Rerun(Done(81, "lint", "success", 12), {{10, "failure"}}),
         Done(82, "test", "success", 11)}}}};
  // Without the skipped job: an anonymous caller of 1.25 sees the run's
  // jobs only through the task list, so a skipped job would shift the index.
  const Moments unskipped = {{{40,
                               7,
                               "fix",
                               {Rerun(Done(81, "lint", "success", 12), {{10, "failure"}}),
                                Done(82, "test", "success", 11)}}}};
  struct Case {
    Gitea Version;
    std::string Token;
    std::string Job;
    std::string WantLastTarget;
    const Moments* Served = nullptr;
  };
  const std::string api = "/api/v1/repos/hound/app/actions/jobs/";
  const Case cases[] = {
      // Up to 1.25 the web route takes the run number and the job's index.
      {Gitea::k1_25, "", "0", "/hound/app/actions/runs/7/jobs/0/logs", &unskipped},
      {Gitea::k1_24, "", "0", "/hound/app/actions/runs/7/jobs/0/logs", &unskipped},
      // From 1.26 the run ID and the job ID.
      {Gitea::k1_26, "", "1", "/hound/app/actions/runs/40/jobs/81/logs"},
      {Gitea::k1_27, "", "1", "/hound/app/actions/runs/40/jobs/81/logs"},
      // With a token, the API route by job ID.
      {Gitea::k1_25, "secret", "1", api + "81/logs"},
      {Gitea::k1_26, "secret", "1", api + "81/logs"},
      {Gitea::k1_27, "secret", "1", api + "81/logs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name({c.Version, c.Token}));
    FakeForge f;
    testing::ServeGitea(f, "hound", "app", c.Served ? *c.Served : moments, c.Version);
    Runhound rh;
    rh.ConfigFor(f.URL(), c.Token);
    const RunResult r = rh.Run({"log", "app", "7", "--job", c.Job});
    EXPECT_EQ(r.Out, "log of lint, task 12\n");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
    ASSERT_FALSE(f.Targets().empty());
    EXPECT_EQ(f.Targets().back(), c.WantLastTarget);
    expectPaged(f);
  }
  // The skipped job has no log to print.
  FakeForge f;
  testing::ServeGitea(f, "hound", "app", moments, Gitea::k1_26);
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret");
  const RunResult r = rh.Run({"log", "app", "7", "--job", "0"});
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "runhound: job 0 of run 7 has no log: no runner has taken it (skipped)\n");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(rh.Run({"log", "app", "7", "--job", "3"}).Err,
            "runhound: run 7 has 3 jobs (0..2: docs, lint, test)\n");
}

// Forgejo, whatever its number, is read as Gitea 1.23: each command prints,
// byte for byte, what it prints there, with and without a token, and no run
// route is asked of it (Forgejo's own answer in shapes of their own).
TEST(Versions, ForgejoGivesWhatGitea1_23Gives) {
  const std::string sha = GiteaRun{}.HeadSHA;
  // Run 7 (ID 40): lint failed as task 10 and runs again as task 12, build
  // passed as task 11; then lint passes. Run 6 (ID 39) is older.
  const GiteaRun older{39, 6, "docs", {Done(78, "build", "success", 9)}, sha, "workflow_dispatch"};
  const GiteaJob build = Done(82, "build", "success", 11);
  const Moments moments = {
      {older, {40, 7, "fix", {Rerun(Running(81, "lint", 12), {{10, "failure"}}), build}}},
      {older, {40, 7, "fix", {Rerun(Done(81, "lint", "success", 12), {{10, "failure"}}), build}}}};
  const std::vector<std::vector<std::string>> commands = {
      {"runs", "app"},
      {"runs", "app", "--json"},
      {"log", "app", "7"},
      {"log", "app", "7", "--job", "1"},
      {"log", "app", "6"},
      {"wait", "app", "--interval", "1ms"},
      {"wait", "app", "--interval", "1ms", "--json"},
      {"wait", "app", "--interval", "1ms", "--commit", sha},
      {"wait", "app", "--interval", "1ms", "--commit", sha.substr(0, 7), "--json"},
      {"wait-quiet", "--interval", "1ms", "--max-active", "0"},
  };
  // The command's output with the forge's address as "URL".
  const auto run = [&](Gitea v, const std::string& token, const std::vector<std::string>& args,
                       std::vector<std::string>* targets) {
    FakeForge f;
    testing::ServeGitea(f, "hound", "app", moments, v);
    Runhound rh;
    rh.ConfigFor(f.URL(), token, {"app"});
    RunResult r = rh.Run(args);
    for (std::string* text : {&r.Out, &r.Err}) {
      for (size_t at = text->find(f.URL()); at != std::string::npos; at = text->find(f.URL(), at))
        text->replace(at, f.URL().size(), "URL");
    }
    if (targets != nullptr) *targets = f.Targets();
    return r;
  };
  for (const std::string token : {"", "secret"}) {
    for (const std::vector<std::string>& args : commands) {
      const RunResult want = run(Gitea::k1_23, token, args, nullptr);
      for (const Gitea v : {Gitea::kForgejo11, Gitea::kForgejo15}) {
        SCOPED_TRACE(name({v, token}) + ": " + testing::PrintToString(args));
        std::vector<std::string> targets;
        const RunResult r = run(v, token, args, &targets);
        EXPECT_EQ(r.Out, want.Out);
        EXPECT_EQ(r.Err, want.Err);
        EXPECT_EQ(r.Status, want.Status);
        for (const std::string& t : targets) {
          EXPECT_FALSE(t.starts_with("/api/v1/repos/hound/app/actions/runs")) << t;
          EXPECT_FALSE(t.starts_with("/api/v1/repos/hound/app/actions/jobs?")) << t;
        }
      }
    }
  }
}

}  // namespace
