// log --failed against the scripted Gitea at every version it plays, with
// and without a token: the failed step's lines where the run routes give
// the job's steps (1.26 and later), the whole log elsewhere.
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
using testing::Caller;
using testing::name;
using testing::Runhound;
using testing::RunResult;

// 2025-06-12T10:06:13Z and on.
constexpr int64_t k13 = 1749722773;

// Lines 3 to 7 are of the seconds of step 1 (15 to 42): line 3 of step 0
// and line 7 of the clean-up share its first and last second, and come
// along; line 8 is past it.
constexpr std::string_view kLog =
    "2025-06-12T10:06:12.1000000Z Set up job\n"
    "2025-06-12T10:06:13.1000000Z ##[group]Run actions/checkout@v4\n"
    "2025-06-12T10:06:15.1000000Z checked out\n"
    "2025-06-12T10:06:15.5000000Z ##[group]Run npm test\n"
    "2025-06-12T10:06:30.1000000Z FAIL tileCache \xe2\x9d\xaf\r\n"
    "2025-06-12T10:06:42.1000000Z ##[error]Process completed with exit code 1.\n"
    "2025-06-12T10:06:42.9000000Z Cleaning up the job container\n"
    "2025-06-12T10:06:43.0000000Z Job failed\n";
constexpr std::string_view kStep =
    "2025-06-12T10:06:15.1000000Z checked out\n"
    "2025-06-12T10:06:15.5000000Z ##[group]Run npm test\n"
    "2025-06-12T10:06:30.1000000Z FAIL tileCache \xe2\x9d\xaf\r\n"
    "2025-06-12T10:06:42.1000000Z ##[error]Process completed with exit code 1.\n"
    "2025-06-12T10:06:42.9000000Z Cleaning up the job container\n";

GiteaJob failedTest() {
  GiteaJob j = Done(82, "test", "failure", 11);
  j.Steps = {{"Run actions/checkout@v4", "success", k13, k13 + 2},
             {"Run npm test", "failure", k13 + 2, k13 + 29},
             {"Run npm run build", "skipped", 0, 0}};
  j.Log = std::string(kLog);
  return j;
}

std::vector<Caller> callers() {
  std::vector<Caller> out = testing::everyCaller();
  for (const Gitea v : {Gitea::kForgejo11, Gitea::kForgejo15}) {
    out.push_back({v, ""});
    out.push_back({v, "secret"});
  }
  return out;
}

bool givesSteps(const Caller& c) { return c.Version == Gitea::k1_26 || c.Version == Gitea::k1_27; }

TEST(LogFailed, PrintsEachFailedJobByItsStepWhereTheServerNamesSteps) {
  // Run 7: lint passed, test failed at its step 1, build failed with no
  // step declared; run 8 is green; in run 9 a job failed while another
  // still runs.
  const std::vector<std::vector<GiteaRun>> moments = {
      {{40,
        7,
        "fix",
        {Done(81, "lint", "success", 10), failedTest(), Done(83, "build", "failure", 12)}},
       {41, 8, "green", {Done(84, "lint", "success", 13)}},
       {42, 9, "busy", {testing::Running(85, "lint", 14), Done(86, "test", "failure", 15)}}}};
  for (const Caller& c : callers()) {
    SCOPED_TRACE(name(c));
    FakeForge f;
    testing::ServeGitea(f, "hound", "app", moments, c.Version);
    Runhound rh;
    rh.ConfigFor(f.URL(), c.Token);

    RunResult r = rh.Run({"log", "app", "7", "--failed"});
    const std::string build = "runhound: job 2 \"build\" of run 7 failed\n";
    if (givesSteps(c)) {
      EXPECT_EQ(r.Out, std::string(kStep) + "log of build, task 12\n");
      EXPECT_EQ(r.Err,
                "runhound: job 1 \"test\" of run 7 failed at step 1 \"Run npm test\" (lines 3-7 of "
                "8, step bounds known to the second)\n" +
                    build);
    } else {
      EXPECT_EQ(r.Out, std::string(kLog) + "log of build, task 12\n");
      EXPECT_EQ(r.Err, "runhound: job 1 \"test\" of run 7 failed\n" + build);
    }
    EXPECT_EQ(r.Status, 0);

    // --tail keeps the last lines of what each job prints: of the step,
    // where it is known, else of the whole log.
    r = rh.Run({"log", "app", "7", "--failed", "--tail", "2"});
    const std::string lastTwo =
        givesSteps(c)
            ? "2025-06-12T10:06:42.1000000Z ##[error]Process completed with exit code 1.\n"
              "2025-06-12T10:06:42.9000000Z Cleaning up the job container\n"
            : "2025-06-12T10:06:42.9000000Z Cleaning up the job container\n"
              "2025-06-12T10:06:43.0000000Z Job failed\n";
    EXPECT_EQ(r.Out, lastTwo + "log of build, task 12\n");
    EXPECT_EQ(r.Status, 0);
    r = rh.Run({"log", "app", "7", "--failed", "--follow"});
    EXPECT_EQ(r.Err, "runhound: -follow follows one job: it does not go with -failed\n");
    EXPECT_EQ(r.Status, 1);

    r = rh.Run({"log", "app", "8", "--failed"});
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "runhound: run 8 has no failed job\n");
    EXPECT_EQ(r.Status, 1);

    r = rh.Run({"log", "app", "9", "--failed"});
    EXPECT_EQ(r.Out, "log of test, task 15\n");
    EXPECT_EQ(r.Err, "runhound: job 1 \"test\" of run 9 failed\n");
    EXPECT_EQ(r.Status, 0);

    // The job by name, as by its index.
    r = rh.Run({"log", "app", "7", "--job", "test"});
    EXPECT_EQ(r.Out, kLog);
    EXPECT_EQ(r.Status, 0);
  }
}

}  // namespace
