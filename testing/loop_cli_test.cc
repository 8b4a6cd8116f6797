// The built binary in a script's loop against the scripted Gitea at every
// version it plays: wait --fail-fast, rerun and its wait, wait --pr.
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
using testing::GiteaRun;
using testing::Running;
using testing::active;
using testing::Caller;
using testing::everyCaller;
using testing::name;
using testing::Runhound;
using testing::RunResult;

using Moments = std::vector<std::vector<GiteaRun>>;

// A fixed commit ID. It is the --commit the wait tests follow, and the head of pull request 5 and
// of the runs built by runOf.
const std::string kSHA = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";

// Serves `moments` on the scripted Gitea at the caller's version, points the binary at it with the
// caller's token, and runs `args`. Each test block hands it a fresh FakeForge, so the requests of
// one run never show up in another's.
RunResult runhound(FakeForge& f, const Caller& c, const Moments& moments,
                   std::vector<std::string> args) {
  testing::ServeGitea(f, "hound", "app", moments, c.Version);
  Runhound rh;
  rh.ConfigFor(f.URL(), c.Token);
  return rh.Run(args);
}

// Each element of `moments` is the set of runs the server shows at one poll, in order. Here lint
// has already failed at the first poll, so --fail-fast must stop there rather than wait for
// build's success two polls later.
TEST(FailFast, EndsAtTheFirstFailedJobWithTheJobsAsTheyStand) {
  // lint fails while build still runs; build would pass two polls later.
  const Moments moments = {
      {{40, 7, "fix", {Done(81, "lint", "failure", 11), Running(82, "build", 12)}}},
      {{40, 7, "fix", {Done(81, "lint", "failure", 11), Running(82, "build", 12)}}},
      {{40, 7, "fix", {Done(81, "lint", "failure", 11), Done(82, "build", "success", 12)}}}};
  // The job table as it stands when --fail-fast stops: build is still running. It is printed
  // before lint, though the run lists lint first.
  const std::string lines =
      "run 7  build              running\n"
      "run 7  lint               failure\n";
  for (const Caller& c : everyCaller()) {
    // Each case runs twice, once waiting on the newest run and once on the runs of kSHA. The
    // outcome must be the same either way.
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(name(c) + (commit ? ", --commit" : ""));
      // A 1 ms interval keeps the three polls quick.
      std::vector<std::string> args = {"wait", "app", "--interval", "1ms"};
      if (commit) args.insert(args.end(), {"--commit", kSHA});
      {
        FakeForge f;
        std::vector<std::string> fast = args;
        fast.push_back("--fail-fast");
        // Exit status 2 means red. The message counts build as one job still active.
        const RunResult r = runhound(f, c, moments, fast);
        EXPECT_EQ(r.Out, lines);
        EXPECT_EQ(r.Err, "runhound: run 7 is RED: job \"lint\" failed, 1 jobs still active\n");
        EXPECT_EQ(r.Status, 2);
      }
      {
        // Without it, the wait goes on to the run's end.
        FakeForge f;
        // Without --fail-fast the wait reaches the third moment, where build succeeds. The verdict
        // is still RED because lint failed.
        const RunResult r = runhound(f, c, moments, args);
        EXPECT_EQ(r.Out, "run 7  build              success\nrun 7  lint               failure\n");
        EXPECT_EQ(r.Err, active(7, 2, 2) + "runhound: run finished RED\n");
        EXPECT_EQ(r.Status, 2);
      }
    }
  }
}

// The first poll has no failed job, and the run's end already settles it. So --fail-fast changes
// neither the message nor the status, green (0) or red (2).
TEST(FailFast, AFinishedRunAndAPassingOneEndAsWithoutIt) {
  struct Case {
    std::string Name;
    Moments In;
    std::string WantErr;
    int WantStatus;
  };
  const Case cases[] = {
      {"red at the end",
       {{{40, 7, "fix", {Running(81, "lint", 11), Done(82, "build", "success", 12)}}},
        {{40, 7, "fix", {Done(81, "lint", "failure", 11), Done(82, "build", "success", 12)}}}},
       active(7, 2, 1) + "runhound: run finished RED\n",
       2},
      {"green",
       {{{40, 7, "fix", {Running(81, "lint", 11), Done(82, "build", "success", 12)}}},
        {{40, 7, "fix", {Done(81, "lint", "success", 11), Done(82, "build", "success", 12)}}}},
       active(7, 2, 1) + "runhound: run finished green\n",
       0},
  };
  for (const Case& k : cases) {
    for (const Caller& c : everyCaller()) {
      SCOPED_TRACE(k.Name + ", " + name(c));
      FakeForge f;
      const RunResult r = runhound(f, c, k.In, {"wait", "app", "--interval", "1ms", "--fail-fast"});
      EXPECT_EQ(r.Err, k.WantErr);
      EXPECT_EQ(r.Status, k.WantStatus);
    }
  }
}

// Run 8 is still active when run 7 has already failed, and run 7's failure ends the wait at the
// first poll. The job table lists run 8 first, and "1 jobs still active" is run 8's build.
TEST(FailFast, AnyRunOfTheCommitDecides) {
  // Two workflows ran for the commit: run 8 is still going, run 7 failed.
  const Moments moments = {{{40, 7, "fix", {Done(81, "lint", "failure", 11)}},
                            {41, 8, "fix", {Running(83, "build", 13)}}},
                           {{40, 7, "fix", {Done(81, "lint", "failure", 11)}},
                            {41, 8, "fix", {Done(83, "build", "success", 13)}}}};
  for (const Caller& c : everyCaller()) {
    SCOPED_TRACE(name(c));
    FakeForge f;
    const RunResult r = runhound(
        f, c, moments, {"wait", "app", "--commit", kSHA, "--interval", "1ms", "--fail-fast"});
    EXPECT_EQ(r.Out, "run 8  build              running\nrun 7  lint               failure\n");
    EXPECT_EQ(r.Err, "runhound: run 7 is RED: job \"lint\" failed, 1 jobs still active\n");
    EXPECT_EQ(r.Status, 2);
  }
}

// Like runhound, but also serves `pulls`, the pull request as read at successive polls. It then
// waits on the runs of pull request `number`.
RunResult waitPull(FakeForge& f, const Caller& c, const Moments& moments,
                   const std::vector<std::vector<testing::GiteaPull>>& pulls, int64_t number) {
  testing::ServeGiteaPulls(f, "hound", "app", moments, pulls, c.Version);
  Runhound rh;
  rh.ConfigFor(f.URL(), c.Token);
  return rh.Run({"wait", "app", "--pr", std::to_string(number), "--interval", "1ms"});
}

// Builds a run of workflow "feature" on head `sha`, marked as a pull_request event. The --pr wait
// matches runs to the pull request's head through these two fields.
GiteaRun runOf(int64_t id, int64_t number, std::string sha, std::vector<testing::GiteaJob> jobs) {
  GiteaRun r{id, number, "feature", std::move(jobs)};
  r.HeadSHA = std::move(sha);
  r.Event = "pull_request";
  return r;
}

TEST(WaitPull, FollowsTheHeadWhenAPushMovesIt) {
  const std::string moved = "9c0ffee1234567890abcdef1234567890abcdef0";
  // Run 7 of the first head runs; a push moves the head, whose run 8 shows
  // a poll later and goes green, while run 7 (the old head's) fails.
  const GiteaRun old = runOf(40, 7, kSHA, {Running(81, "build", 11)});
  // Run 7 fails at the second poll, after the head has moved. Its failure must not decide the
  // wait.
  const GiteaRun oldRed = runOf(40, 7, kSHA, {Done(81, "build", "failure", 11)});
  const Moments moments = {{old},
                           {oldRed},
                           {oldRed, runOf(41, 8, moved, {Running(82, "build", 12)})},
                           {oldRed, runOf(41, 8, moved, {Done(82, "build", "success", 12)})}};
  // Pull request 5's head is kSHA at the first read and `moved` at the second. The stderr lines
  // trace this: the move is reported, then a poll with no run for the new head, then run 8 until
  // it goes green.
  const std::vector<std::vector<testing::GiteaPull>> pulls = {{{5, kSHA}}, {{5, moved}}};
  for (const Caller& c : everyCaller()) {
    SCOPED_TRACE(name(c));
    FakeForge f;
    const RunResult r = waitPull(f, c, moments, pulls, 5);
    EXPECT_EQ(r.Out, "run 8  build              success\n");
    EXPECT_EQ(r.Err, active(7, 1, 1) + "runhound: pull request 5 moved to " + moved +
                         ", waiting for its runs...\n" + "runhound: no run for commit " + moved +
                         " yet, waiting...\n" + active(8, 1, 1) + "runhound: run finished green\n");
    EXPECT_EQ(r.Status, 0);
  }
}

// A pull request that is closed, or that does not exist, ends the wait at once with status 1 and
// nothing on stdout.
TEST(WaitPull, AClosedOrUnknownPullRequestIsGiteasAnswer) {
  const Moments moments = {{runOf(40, 7, kSHA, {Done(81, "build", "success", 11)})}};
  const std::vector<std::vector<testing::GiteaPull>> pulls = {{{5, kSHA, "closed"}}};
  for (const Caller& c : everyCaller()) {
    SCOPED_TRACE(name(c));
    {
      FakeForge f;
      const RunResult r = waitPull(f, c, moments, pulls, 5);
      EXPECT_EQ(r.Out, "");
      EXPECT_EQ(r.Err, "runhound: pull request 5 is closed\n");
      EXPECT_EQ(r.Status, 1);
    }
    {
      FakeForge f;
      const RunResult r = waitPull(f, c, moments, pulls, 9);
      EXPECT_EQ(r.Out, "");
      // The not-found hint depends on whether the config has a token. Without one, it suggests a
      // private repository.
      EXPECT_EQ(r.Err, c.Token.empty() ? "runhound: pull request of hound/app: not found (private "
                                         "repo without token in the config?)\n"
                                       : "runhound: pull request of hound/app: not found (no such "
                                         "repository or object, or one this token may not read)\n");
      EXPECT_EQ(r.Status, 1);
      // The not-found answer is final: the binary asks for pull request 9 exactly once and does
      // not poll again.
      EXPECT_EQ(f.Asked("/api/v1/repos/hound/app/pulls/9"), 1u);
    }
  }
}

// Prepends "rerun app 7" to `args`. Version and token are passed directly rather than through a
// Caller, because rerun only works on some versions and callers.
RunResult rerun(FakeForge& f, Gitea v, const std::string& token, const Moments& moments,
                std::vector<std::string> args) {
  testing::ServeGitea(f, "hound", "app", moments, v);
  Runhound rh;
  rh.ConfigFor(f.URL(), token);
  args.insert(args.begin(), {"rerun", "app", "7"});
  return rh.Run(args);
}

// The requests that were no GET, as "METHOD target".
std::vector<std::string> changes(const FakeForge& f) {
  std::vector<std::string> out;
  for (const testing::Request& r : f.Requests()) {
    if (r.Method != "GET") out.push_back(r.Method + " " + r.Target);
  }
  return out;
}

TEST(Rerun, WaitsOnTheAttemptItMadeNeverTheOneBefore) {
  // Run 7's lint failed; a later run 8 of another workflow is red too, and
  // is the newest: a wait on the newest run would report it.
  const GiteaRun other = {41, 8, "nightly", {Done(90, "e2e", "failure", 14)}};
  const GiteaRun red = {
      40, 7, "fix", {Done(81, "lint", "failure", 11), Done(82, "build", "success", 12)}};
  struct Case {
    Gitea Version;
    std::vector<std::string> Args;
    std::string WantPost;
  };
  // The rerun routes address the run by its ID (40), not its number (7). They address the job by
  // its row ID (81), whether --job names the job ("lint") or gives its index ("0").
  const std::string api = "/api/v1/repos/hound/app/actions/runs/40";
  const Case cases[] = {
      {Gitea::k1_26, {"--failed"}, api + "/rerun-failed-jobs"},
      {Gitea::k1_26, {"--job", "lint"}, api + "/jobs/81/rerun"},
      {Gitea::k1_27, {"--failed"}, api + "/rerun-failed-jobs"},
      {Gitea::k1_27, {"--job", "0"}, api + "/jobs/81/rerun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::GiteaVersionText(c.Version) + " " + c.Args[0]);
    // 1.26 re-runs lint in place; 1.27 in attempt 2, whose rows are 91
    // (lint) and 92 (build: carried over).
    const bool v127 = c.Version == Gitea::k1_27;
    // On 1.27 the re-run attempt gets new row IDs 91 and 92. After the POST, the wait must find
    // the jobs under these IDs.
    const int64_t lint = v127 ? 91 : 81, build = v127 ? 92 : 82;
    GiteaRun running = {40,
                        7,
                        "fix",
                        {testing::Rerun(Running(lint, "lint", 15), {{11, "failure"}}),
                         Done(build, "build", "success", 12)}};
    GiteaRun green = {40,
                      7,
                      "fix",
                      {testing::Rerun(Done(lint, "lint", "success", 15), {{11, "failure"}}),
                       Done(build, "build", "success", 12)}};
    // 1.26 reports no attempt number (0) and 1.27 reports 2. The expected stderr says "attempt 2"
    // on both versions.
    running.Attempt = green.Attempt = v127 ? 2 : 0;
    // Run 8 stays red and is the newest run at every poll. A green result shows the wait followed
    // run 7, the run it re-ran.
    const Moments moments = {{red, other}, {running, other}, {green, other}};
    FakeForge f;
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--wait", "--interval", "1ms"});
    const RunResult r = rerun(f, c.Version, "secret", moments, args);
    EXPECT_EQ(r.Out, "run 7  lint               success\nrun 7  build              success\n");
    EXPECT_EQ(r.Err, "runhound: run 7 re-run (attempt 2)\n" + active(7, 2, 1) +
                         "runhound: run finished green\n");
    EXPECT_EQ(r.Status, 0);
    // The one request that is no GET.
    EXPECT_EQ(changes(f), std::vector<std::string>{"POST " + c.WantPost});
    // The POST carries no body, and no other request does either.
    for (const testing::Request& q : f.Requests()) EXPECT_EQ(q.Body, "") << q.Target;
  }
}

// The first read after the POST still shows run 7 red with no later attempt. The wait treats that
// verdict as the old attempt's and keeps polling until attempt 2 is green.
TEST(Rerun, AReadOfTheAttemptBeforeDoesNotCount) {
  // A read after the re-run that still shows attempt 1, red: its verdict is
  // not the new attempt's, and the wait goes on to attempt 2's.
  const GiteaRun red = {40, 7, "fix", {Done(81, "lint", "failure", 11)}};
  GiteaRun green = {
      40, 7, "fix", {testing::Rerun(Done(91, "lint", "success", 15), {{11, "failure"}})}};
  green.Attempt = 2;
  FakeForge f;
  const RunResult r =
      rerun(f, Gitea::k1_27, "secret", {{red}, {red}, {green}}, {"--wait", "--interval", "1ms"});
  EXPECT_EQ(r.Out, "run 7  lint               success\n");
  EXPECT_EQ(r.Err, "runhound: run 7 re-run (attempt 2)\n" + active(7, 1, 1) +
                       "runhound: run finished green\n");
  EXPECT_EQ(r.Status, 0);
}

TEST(Rerun, WaitWithJSONPrintsTheAttemptsDocument) {
  const GiteaRun red = {40, 7, "fix", {Done(81, "lint", "failure", 11)}};
  const GiteaRun green = {
      40, 7, "fix", {testing::Rerun(Done(81, "lint", "success", 15), {{11, "failure"}})}};
  FakeForge f;
  const RunResult r = rerun(f, Gitea::k1_26, "secret", {{red}, {green}},
                            {"--failed", "--wait", "--json", "--interval", "1ms"});
  // In --json mode stdout holds the final document. It includes task 15, the re-run's task, not
  // the failed task 11.
  EXPECT_TRUE(r.Out.starts_with("{\"verdict\":\"green\",\"repository\":\"app\"")) << r.Out;
  EXPECT_NE(r.Out.find("\"task_id\":15"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Err, "runhound: run 7 re-run (attempt 2)\nrunhound: run finished green\n");
  EXPECT_EQ(r.Status, 0);
}

// Before 1.26, and on Forgejo, the binary refuses from the server's version string without sending
// a POST. On 1.26 and 1.27 the POST is sent, and the server's refusal is reported with status 1.
TEST(Rerun, ServersWithoutTheRoutesAndRefusals) {
  const GiteaRun red = {40, 7, "fix", {Done(81, "lint", "failure", 11)}};
  const GiteaRun going = {40, 7, "fix", {Running(81, "lint", 11)}};
  struct Case {
    Gitea Version;
    std::string Token;
    GiteaRun Run;
    std::string WantErr;
    size_t WantPosts;
  };
  const std::string older = "runhound: rerun needs Gitea 1.26 or later (this server is ";
  const Case cases[] = {
      {Gitea::k1_23, "secret", red, older + "Gitea 1.23.8)\n", 0},
      {Gitea::k1_24, "secret", red, older + "Gitea 1.24.7)\n", 0},
      {Gitea::k1_25, "secret", red, older + "Gitea 1.25.4)\n", 0},
      {Gitea::kForgejo11, "secret", red, older + "Forgejo 11.0.1+gitea-1.22.0)\n", 0},
      {Gitea::k1_26, "secret", going,
       "runhound: re-run of run 7 refused: this workflow run is not done\n", 1},
      {Gitea::k1_27, "", red, "runhound: re-run of run 7 refused: token is required\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::GiteaVersionText(c.Version) + " " + c.WantErr);
    FakeForge f;
    // Only --wait is given, so this asks for a re-run of the whole run. Because of the refusal, no
    // wait follows.
    const RunResult r = rerun(f, c.Version, c.Token, {{c.Run}}, {"--wait"});
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.WantErr);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(changes(f).size(), c.WantPosts);
  }
}

// With no flags the whole run is re-run through the /rerun route on both versions. Nothing is
// printed on stdout, because there is no wait.
TEST(Rerun, TheWholeRunWithoutWaiting) {
  const GiteaRun red = {
      40, 7, "fix", {Done(81, "lint", "failure", 11), Done(82, "build", "success", 12)}};
  for (const Gitea v : {Gitea::k1_26, Gitea::k1_27}) {
    SCOPED_TRACE(testing::GiteaVersionText(v));
    FakeForge f;
    const RunResult r = rerun(f, v, "secret", {{red}}, {});
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "runhound: run 7 re-run (attempt 2)\n");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(changes(f),
              std::vector<std::string>{"POST /api/v1/repos/hound/app/actions/runs/40/rerun"});
  }
}

// Every other command, for every caller, must send only GETs.
TEST(Rerun, NoOtherCommandSendsAnythingButGet) {
  const Moments moments = {
      {{40, 7, "fix", {Done(81, "lint", "failure", 11), Done(82, "build", "success", 12)}}}};
  const std::vector<std::vector<std::string>> commands = {
      {"runs", "app"},
      {"runs", "app", "--json"},
      {"log", "app", "7"},
      {"log", "app", "7", "--failed"},
      {"log", "app", "7", "--tail", "3"},
      {"wait", "app"},
      {"wait", "app", "--commit", kSHA, "--fail-fast"},
      {"wait", "app", "--pr", "5"},
      {"wait-quiet", "--json"},
      {"release", "app"},
      {"doctor", "app"},
      {"version"},
  };
  for (const Caller& c : everyCaller()) {
    for (const std::vector<std::string>& args : commands) {
      // The trace names the command, plus its third argument when it has one, to tell the cases
      // apart.
      SCOPED_TRACE(name(c) + ", " + args[0] + (args.size() > 2 ? " " + args[2] : ""));
      FakeForge f;
      // Pull request 5 is served with head kSHA, so "wait app --pr 5" finds a pull request.
      testing::ServeGiteaPulls(f, "hound", "app", moments, {{{5, kSHA}}}, c.Version);
      Runhound rh;
      rh.ConfigFor(f.URL(), c.Token, {"app"});
      (void)rh.Run(args);
      EXPECT_EQ(changes(f), std::vector<std::string>{});
    }
  }
}

}  // namespace
