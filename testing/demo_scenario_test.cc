// The demo's scenario file, served by runhound-forge: every route answers
// what the demo relies on, and the wait, wait-quiet and release commands
// read it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "gitea/actions.h"
#include "gitea/records.h"
#include "gitea/workflow.h"
#include "testing/cli.h"

namespace {

using testing::RunResult;
using testing::Runhound;

// runhound-forge serving the demo scenario, stopped with the object.
class DemoForge {
 public:
  // Starts runhound-forge on the demo scenario as a child process and takes its URL from the first
  // line it prints; if pipe or fork fails, or the child prints nothing, url_ stays empty and the
  // fixture's SetUp assertion stops the test.
  DemoForge() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe's write end, so the forge's first printed
      // line reaches the parent's fgets.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl(FORGE_BINARY, FORGE_BINARY, FORGE_DATA "/demo.json", nullptr);
      // Reached only if execl fails; _exit skips the atexit handlers and stdio buffers the child
      // inherited from the test process.
      _exit(127);
    }
    // The parent closes its copy of the write end so that fgets sees end of file, rather than
    // blocking, if the child exits without printing.
    close(out[1]);
    lines_ = fdopen(out[0], "r");
    char first[200] = {};
    if (pid_ > 0 && fgets(first, sizeof first, lines_) != nullptr) {
      url_ = first;
      if (!url_.empty() && url_.back() == '\n') url_.pop_back();
    }
  }
  // SIGTERM then waitpid, so that no forge process or zombie outlives the test that started it.
  ~DemoForge() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (lines_ != nullptr) fclose(lines_);
  }
  // Copying is deleted because two copies would each kill and reap the same child and fclose the
  // same FILE.
  DemoForge(const DemoForge&) = delete;
  DemoForge& operator=(const DemoForge&) = delete;
  const std::string& URL() const { return url_; }

 private:
  pid_t pid_ = -1;
  FILE* lines_ = nullptr;
  std::string url_;
};

// Each test gets its own forge process; the member is built before SetUp runs, so SetUp only
// checks the result.
struct DemoScenarioTest : testing::Test {
  DemoForge forge;
  void SetUp() override {
    ASSERT_TRUE(forge.URL().starts_with("http://127.0.0.1:")) << forge.URL();
  }

  // On no answer, the failure is recorded and "" is returned, so the caller's decoding fails
  // instead of dereferencing an empty result; a non-200 status is a non-fatal failure and the body
  // is still returned.
  std::string Get(const std::string& target) {
    httplib::Client c(forge.URL());
    httplib::Result r = c.Get(target);
    if (!r) {
      ADD_FAILURE() << target << ": no answer";
      return {};
    }
    EXPECT_EQ(r->status, 200) << target;
    return r->body;
  }
  // The limit is clamped to 50, so Tasks("trailmap", 100) asks for limit=50 and page 1 only; a
  // decode error is reported but whatever was decoded is still returned.
  std::vector<gitea::Task> Tasks(const std::string& repo, int limit) {
    gitea::TaskList list;
    const std::string target = "/api/v1/repos/hound/" + repo +
                               "/actions/tasks?limit=" + std::to_string(std::min(limit, 50)) +
                               "&page=1";
    const base::Failure err = gitea::DecodeTaskList(Get(target), &list);
    EXPECT_FALSE(err) << target << ": " << (err ? err.Message() : "");
    return list.WorkflowRuns;
  }
};

// Run 48 has just been pushed and the runner is busy: at first no task of
// it exists and the task list's newest run is 47, which is red. wait holds
// on 48 all the same, and the run ends green.
TEST_F(DemoScenarioTest, WaitHoldsOnARunNoRunnerHasTakenYet) {
  Runhound rh;
  rh.ConfigFor(forge.URL(), "demo-token", {"trailmap", "tile-server"});
  const RunResult r = rh.Run({"wait", "trailmap", "--interval", "1ms"});
  std::string progress;
  // One progress line per poll that still finds run 48 active; the exact count of five comes from
  // the scenario's timeline.
  for (int i = 0; i < 5; i++) progress += "runhound: run #48 still active (4 jobs), waiting...\n";
  EXPECT_EQ(r.Out,
            "run 48  deploy-staging     success\n"
            "run 48  build-image        success\n"
            "run 48  unit-tests         success\n"
            "run 48  lint               success\n");
  EXPECT_EQ(r.Err, progress + "runhound: run finished green\n");
  EXPECT_EQ(r.Status, 0);
}

// At the first poll the task list alone names run 47, finished red, while
// the run routes name run 48 with none of its jobs taken.
TEST_F(DemoScenarioTest, FirstPollShowsTheNewRunOnlyOnTheRunRoutes) {
  const std::vector<gitea::Task> tasks = Tasks("trailmap", 30);
  ASSERT_FALSE(tasks.empty());
  EXPECT_EQ(tasks.front().RunNumber, 47);
  EXPECT_FALSE(tasks.front().OK());
  gitea::WorkflowRunList runs;
  ASSERT_FALSE(
      gitea::DecodeRunList(Get("/api/v1/repos/hound/trailmap/actions/runs?limit=1&page=1"), &runs));
  ASSERT_EQ(runs.WorkflowRuns.size(), 1u);
  EXPECT_EQ(runs.WorkflowRuns[0].RunNumber, 48);
  gitea::WorkflowJobList jobs;
  ASSERT_FALSE(gitea::DecodeJobList(
      Get("/api/v1/repos/hound/trailmap/actions/runs/1207/jobs?limit=50&page=1"), &jobs));
  std::vector<std::string> words;
  // Combines the run route's record, its jobs and the task list into one Run. Here no task of run
  // 48 exists yet, so the expected words are lint and unit-tests waiting, and build-image and
  // deploy-staging blocked.
  const gitea::Run run = gitea::RunFromRoutes(runs.WorkflowRuns[0], jobs.Jobs, tasks);
  for (const gitea::Job& j : run.Jobs) words.push_back(j.Name + ":" + j.Word);
  EXPECT_EQ(words, (std::vector<std::string>{"lint:waiting", "unit-tests:waiting",
                                             "build-image:blocked", "deploy-staging:blocked"}));
}

TEST_F(DemoScenarioTest, WaitQuietCountsAJobWaitingForTheRunner) {
  Runhound rh;
  rh.ConfigFor(forge.URL(), "demo-token", {"trailmap", "tile-server"});
  const RunResult r = rh.Run({"wait-quiet", "--interval", "1ms"});
  // Both of tile-server run 311's jobs are listed, one waiting and one running, so a job no runner
  // has taken yet counts as active.
  EXPECT_EQ(r.Err,
            "runhound: 2 active builds (max 1): tile-server#311(waiting) "
            "tile-server#311(running)\n");
  EXPECT_EQ(r.Out, "runner quiet — safe to push\n");
  EXPECT_EQ(r.Status, 0);
}

TEST_F(DemoScenarioTest, ListsHoldARedRunAndStayWithinTheirLimits) {
  const std::vector<gitea::Task> tasks = Tasks("trailmap", 100);
  bool red = false;
  // A task is only counted as red if it belongs to run 47 and is neither OK nor still active,
  // meaning it finished and failed.
  for (const gitea::Task& t : tasks) red = red || (t.RunNumber == 47 && !t.OK() && !t.Active());
  EXPECT_TRUE(red);
  EXPECT_LE(Tasks("trailmap", 10).size(), 10u);
  EXPECT_LE(Tasks("tile-server", 10).size(), 10u);
}

TEST_F(DemoScenarioTest, LogRoutesAnswerPlainText) {
  for (const char* target : {"/api/v1/repos/hound/trailmap/actions/jobs/5282/logs",
                             "/hound/trailmap/actions/runs/47/jobs/1/logs",
                             "/hound/trailmap/actions/runs/46/jobs/2/logs"}) {
    SCOPED_TRACE(target);
    const std::string log = Get(target);
    EXPECT_GT(log.size(), 200u);
    // A log of over 200 bytes that does not start with '<' rules out an empty answer or an HTML
    // page served in place of plain text.
    EXPECT_NE(log.front(), '<');
  }
}

TEST_F(DemoScenarioTest, ReleaseCommandShowsTheNewestReleaseOrNone) {
  Runhound rh;
  rh.ConfigFor(forge.URL());
  const std::string dl = "https://git.trailmap.dev/hound/trailmap/releases/download/";
  RunResult r = rh.Run({"release", "trailmap"});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out,
            "v2.3.0 (Offline maps, published 2025-06-10 14:42)\n"
            "  trailmap-2.3.0-linux-amd64.tar.gz  14339.0 KiB  " +
                dl +
                "v2.3.0/trailmap-2.3.0-linux-amd64.tar.gz\n"
                "  trailmap-2.3.0-linux-arm64.tar.gz  13634.3 KiB  " +
                dl +
                "v2.3.0/trailmap-2.3.0-linux-arm64.tar.gz\n"
                "  trailmap_2.3.0_arm64.deb      12697.4 KiB  " +
                dl +
                "v2.3.0/trailmap_2.3.0_arm64.deb\n"
                "  trailmap-web-2.3.0.zip         3136.4 KiB  " +
                dl +
                "v2.3.0/trailmap-web-2.3.0.zip\n"
                "  SHA256SUMS                        0.4 KiB  " +
                dl + "v2.3.0/SHA256SUMS\n");
  // Naming a tag shows that release only; v2.2.0's expected output is its heading line with no
  // asset lines.
  r = rh.Run({"release", "trailmap", "v2.2.0"});
  EXPECT_EQ(r.Out, "v2.2.0 (Elevation profiles, published 2025-05-12 15:30)\n");
  // A repository without releases still succeeds, printing "no releases" with status 0.
  r = rh.Run({"release", "tile-server"});
  EXPECT_EQ(r.Out, "no releases\n");
  EXPECT_EQ(r.Status, 0);
}

}  // namespace
