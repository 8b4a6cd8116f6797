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

using forge::Done;
using forge::FakeForge;
using forge::Gitea;
using forge::GiteaRun;
using forge::Running;
using testing_support::active;
using testing_support::Caller;
using testing_support::everyCaller;
using testing_support::name;
using testing_support::Runhound;
using testing_support::RunResult;

using Moments = std::vector<std::vector<GiteaRun>>;

const std::string kSHA = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";

RunResult runhound(FakeForge& f, const Caller& c, const Moments& moments,
                   std::vector<std::string> args) {
  forge::ServeGitea(f, "hound", "app", moments, c.Version);
  Runhound rh;
  rh.ConfigFor(f.URL(), c.Token);
  return rh.Run(args);
}

TEST(FailFast, EndsAtTheFirstFailedJobWithTheJobsAsTheyStand) {
  // lint fails while build still runs; build would pass two polls later.
  const Moments moments = {
      {{40, 7, "fix", {Done(81, "lint", "failure", 11), Running(82, "build", 12)}}},
      {{40, 7, "fix", {Done(81, "lint", "failure", 11), Running(82, "build", 12)}}},
      {{40, 7, "fix", {Done(81, "lint", "failure", 11), Done(82, "build", "success", 12)}}}};
  const std::string lines =
      "run 7  build              running\n"
      "run 7  lint               failure\n";
  for (const Caller& c : everyCaller()) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(name(c) + (commit ? ", --commit" : ""));
      std::vector<std::string> args = {"wait", "app", "--interval", "1ms"};
      if (commit) args.insert(args.end(), {"--commit", kSHA});
      {
        FakeForge f;
        std::vector<std::string> fast = args;
        fast.push_back("--fail-fast");
        const RunResult r = runhound(f, c, moments, fast);
        EXPECT_EQ(r.Out, lines);
        EXPECT_EQ(r.Err, "runhound: run 7 is RED: job \"lint\" failed, 1 jobs still active\n");
        EXPECT_EQ(r.Status, 2);
      }
      {
        // Without it, the wait goes on to the run's end.
        FakeForge f;
        const RunResult r = runhound(f, c, moments, args);
        EXPECT_EQ(r.Out, "run 7  build              success\nrun 7  lint               failure\n");
        EXPECT_EQ(r.Err, active(7, 2, 2) + "runhound: run finished RED\n");
        EXPECT_EQ(r.Status, 2);
      }
    }
  }
}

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

}  // namespace
