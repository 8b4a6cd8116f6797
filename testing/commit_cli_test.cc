// The built binary's wait --commit against the scripted Gitea at every
// version, anonymous and with a token: the runs of the pushed commit are
// waited for, whichever run is the newest, and none showing up ends in a
// timeout of its own.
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
using testing::Queued;
using testing::Running;
using testing::active;
using testing::Caller;
using testing::everyCaller;
using testing::name;
using testing::Runhound;
using testing::RunResult;

using Moments = std::vector<std::vector<GiteaRun>>;

const std::string kOld = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c";
const std::string kPushed = "3BE81A6C0D2F9E74B5A1C8D7E6F5A4B3C2D1E0F9";
const std::string kPushedLower = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";
const std::string kNewer = "3be81a6ffffffffffffffffffffffffffffffff0";

GiteaRun run(int64_t id, int64_t number, std::string sha, std::vector<testing::GiteaJob> jobs,
             std::string event = "push") {
  GiteaRun r{id, number, "title", std::move(jobs)};
  r.HeadSHA = std::move(sha);
  r.Event = std::move(event);
  return r;
}

RunResult waitCommit(FakeForge& f, const Caller& c, const Moments& moments, const std::string& sha,
                     const std::string& timeout = "1m") {
  testing::ServeGitea(f, "hound", "app", moments, c.Version);
  Runhound rh;
  rh.ConfigFor(f.URL(), c.Token);
  return rh.Run({"wait", "app", "--commit", sha, "--interval", "1ms", "--timeout", timeout});
}

std::string noRun(const std::string& sha, int polls) {
  std::string out;
  for (int i = 0; i < polls; ++i)
    out += "runhound: no run for commit " + sha + " yet, waiting...\n";
  return out;
}

TEST(WaitCommit, ThePushedRunDecidesNotThePreviousOne) {
  // Run 6 of the previous commit is green; the pushed commit's run 7 shows
  // two polls later, waits for a runner, runs and fails.
  const GiteaRun previous = run(30, 6, kOld, {Done(60, "build", "success", 10)});
  const Moments moments = {
      {previous},
      {previous},
      {previous, run(31, 7, kPushedLower, {Queued(70, "build")})},
      {previous, run(31, 7, kPushedLower, {Running(70, "build", 11)})},
      {previous, run(31, 7, kPushedLower, {Done(70, "build", "failure", 11)})}};
  for (const Caller& c : everyCaller()) {
    for (const std::string& sha : {kPushed, kPushed.substr(0, 7), std::string("3be81a6c0d")}) {
      SCOPED_TRACE(name(c) + ", " + sha);
      FakeForge f;
      const RunResult r = waitCommit(f, c, moments, sha);
      EXPECT_EQ(r.Out, "run 7  build              failure\n");
      // Two polls see no run; then run 7 is active for as many polls as the
      // forge takes to move on (an abbreviated SHA with a token switches to
      // the run list once the full SHA is known).
      const std::string head = noRun(sha, 2);
      const std::string tail = "runhound: run finished RED\n";
      ASSERT_TRUE(r.Err.starts_with(head + active(7, 1, 2))) << r.Err;
      ASSERT_TRUE(r.Err.ends_with(tail)) << r.Err;
      std::string middle = r.Err.substr(head.size(), r.Err.size() - head.size() - tail.size());
      while (middle.starts_with(active(7, 1, 1))) middle.erase(0, active(7, 1, 1).size());
      EXPECT_EQ(middle, "");
      EXPECT_EQ(r.Status, 2);
    }
  }
}

TEST(WaitCommit, EveryRunOfTheCommitEndsBeforeTheVerdict) {
  // Two workflows of one push: lint's run shows first, test's a poll later,
  // while lint's has already ended.
  const Moments moments = {{run(31, 7, kPushedLower, {Running(70, "lint", 11)})},
                           {run(31, 7, kPushedLower, {Done(70, "lint", "success", 11)}),
                            run(32, 8, kPushedLower, {Queued(71, "test")})},
                           {run(31, 7, kPushedLower, {Done(70, "lint", "success", 11)}),
                            run(32, 8, kPushedLower, {Done(71, "test", "success", 12)})}};
  for (const Caller& c : everyCaller()) {
    SCOPED_TRACE(name(c));
    FakeForge f;
    const RunResult r = waitCommit(f, c, moments, kPushed);
    EXPECT_EQ(r.Out, "run 8  test               success\nrun 7  lint               success\n");
    EXPECT_EQ(r.Err, active(7, 1, 1) + active(8, 1, 1) + "runhound: run finished green\n");
    EXPECT_EQ(r.Status, 0);
  }
}

TEST(WaitCommit, ARunOfAnotherCommitNeverStandsIn) {
  // A newer commit whose SHA shares the first seven digits runs and ends
  // green; the pushed commit's run is still running when the budget ends.
  const Moments moments = {{run(31, 7, kPushedLower, {Running(70, "build", 11)}),
                            run(32, 8, kNewer, {Done(80, "build", "success", 12)})}};
  for (const Caller& c : everyCaller()) {
    SCOPED_TRACE(name(c));
    FakeForge f;
    const RunResult r = waitCommit(f, c, moments, kPushed.substr(0, 10), "0");
    EXPECT_EQ(r.Out, "run 7  build              running\n");
    EXPECT_EQ(r.Err, active(7, 1, 1) + "runhound: timeout — run still active\n");
    EXPECT_EQ(r.Status, 3);
  }
}

TEST(WaitCommit, NoRunEverEndsWithItsOwnTimeout) {
  const Moments moments = {{run(30, 6, kOld, {Done(60, "build", "success", 10)})}};
  for (const Caller& c : everyCaller()) {
    SCOPED_TRACE(name(c));
    FakeForge f;
    const RunResult r = waitCommit(f, c, moments, kPushed.substr(0, 12), "0");
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, noRun(kPushed.substr(0, 12), 1) + "runhound: timeout — no run for commit " +
                         kPushed.substr(0, 12) + "\n");
    EXPECT_EQ(r.Status, 3);
  }
}

TEST(WaitCommit, ARunItsStatusesNameButOfAnotherCommitNeverCounts) {
  // The pushed commit's statuses name run 7, which Gitea made from the
  // branch after a second push had moved it on: its tasks and its route say
  // the other commit. It went green; the pushed commit has no run of its own.
  struct Case {
    std::string Name;
    testing::GiteaJob Job;
    bool RouteOnly;  // only the run's route tells (1.26 and later)
  };
  const Case cases[] = {
      {"its task and its route tell", Done(70, "build", "success", 11), false},
      {"its route tells, before a runner took it", Queued(70, "build"), true},
  };
  for (const Case& k : cases) {
    GiteaRun moved = run(31, 7, kOld, {k.Job});
    moved.StatusSHA = kPushedLower;
    for (const Caller& c : everyCaller()) {
      if (k.RouteOnly && c.Version != Gitea::k1_26 && c.Version != Gitea::k1_27) continue;
      for (const std::string& sha : {kPushed, kPushed.substr(0, 10)}) {
        SCOPED_TRACE(k.Name + ", " + name(c) + ", " + sha);
        FakeForge f;
        const RunResult r = waitCommit(f, c, {{moved}}, sha, "0");
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, noRun(sha, 1) + "runhound: timeout — no run for commit " + sha + "\n");
        EXPECT_EQ(r.Status, 3);
      }
    }
  }
}

TEST(WaitCommit, EachRunIsJudgedAsWaitJudgesIt) {
  // A failed job marked continue-on-error: Gitea 1.27 concludes the run
  // success, which only the run's route says (its task and its status say
  // failure); earlier versions know no such mark. The commit's one run is
  // the newest, so wait and wait --commit give one verdict.
  testing::GiteaJob lint{71, "lint", "failure", {{12, "failure"}}, true};
  const Moments moments = {{run(31, 7, kPushedLower, {Done(70, "build", "success", 11), lint})}};
  for (const Caller& c : everyCaller()) {
    FakeForge plain;
    testing::ServeGitea(plain, "hound", "app", moments, c.Version);
    Runhound rh;
    rh.ConfigFor(plain.URL(), c.Token);
    const RunResult newest = rh.Run({"wait", "app", "--interval", "1ms"});
    const bool v127 = c.Version == Gitea::k1_27;
    EXPECT_EQ(newest.Status, v127 ? 0 : 2) << name(c);
    for (const std::string& sha : {kPushed, kPushed.substr(0, 7)}) {
      SCOPED_TRACE(name(c) + ", " + sha);
      FakeForge f;
      const RunResult r = waitCommit(f, c, moments, sha);
      EXPECT_EQ(r.Out, "run 7  lint               failure\nrun 7  build              success\n");
      EXPECT_EQ(r.Out, newest.Out);
      EXPECT_EQ(r.Err, newest.Err);
      EXPECT_EQ(r.Status, newest.Status);
    }
  }
}

TEST(WaitCommit, SHA256CommitsWholeOrAbbreviated) {
  // A repository of SHA-256 object IDs: 64 digits are the whole ID, 40 the
  // start of one (which the run list's filter matches to nothing).
  const std::string sha256 = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f90a1b2c3d4e5f60718293a4b5";
  const Moments moments = {{run(31, 7, sha256, {Queued(70, "build")})},
                           {run(31, 7, sha256, {Running(70, "build", 11)})},
                           {run(31, 7, sha256, {Done(70, "build", "success", 11)})}};
  for (const Caller& c : everyCaller()) {
    for (const std::string& sha : {sha256, sha256.substr(0, 40), sha256.substr(0, 7)}) {
      SCOPED_TRACE(name(c) + ", " + std::to_string(sha.size()) + " digits");
      FakeForge f;
      const RunResult r = waitCommit(f, c, moments, sha);
      EXPECT_EQ(r.Out, "run 7  build              success\n");
      EXPECT_TRUE(r.Err.starts_with(active(7, 1, 1))) << r.Err;
      EXPECT_TRUE(r.Err.ends_with("runhound: run finished green\n")) << r.Err;
      EXPECT_EQ(r.Status, 0);
    }
  }
}

TEST(WaitCommit, AValueThatIsNotASHAIsAnOptionError) {
  Runhound rh;
  rh.ConfigFor("http://127.0.0.1:9");
  for (const std::string& bad :
       std::vector<std::string>{"3be81a", "main", "3be81a6g", std::string(65, 'a'), ""}) {
    SCOPED_TRACE(bad);
    const RunResult r = rh.Run({"wait", "app", "--commit", bad});
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(r.Err.starts_with("invalid value \"" + bad + "\" for flag -commit: parse error\n"))
        << r.Err;
    EXPECT_NE(r.Err.find("  -commit string\n    \twait for the runs of this commit (full or "
                         "abbreviated SHA)\n"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(r.Status, 2);
  }
}

}  // namespace
