// The readers of runs and the round under them, in-process against the
// scripted Gitea of every version played, anonymous and with a token.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gitea/client.h"
#include "gitea/round.h"
#include "gitea/run_reader.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"
#include "testing/gitea_callers.h"

namespace {

using forge::Gitea;
using testing_support::Caller;

const std::string kTasks = "/api/v1/repos/hound/app/actions/tasks?limit=30&page=1";
const std::string kNewest = "/api/v1/repos/hound/app/actions/runs?limit=1&page=1";
const std::string kRun = "/api/v1/repos/hound/app/actions/runs/40";
const std::string kJobs = "/api/v1/repos/hound/app/actions/runs/40/jobs?limit=50&page=1";
const std::string kVersion = "/api/v1/version";

std::vector<Caller> everyCallerAndForgejo() {
  std::vector<Caller> out = testing_support::everyCaller();
  for (Gitea v : {Gitea::kForgejo11, Gitea::kForgejo15}) {
    out.push_back({v, ""});
    out.push_back({v, "secret"});
  }
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

const std::vector<forge::GiteaRun> kRuns = {
    {.ID = 40,
     .Number = 7,
     .Jobs = {forge::Running(81, "build", 12), forge::Done(82, "lint", "success", 13)}}};

TEST(Round, SendsEveryHandleAtOnceAndTakesWhatADirectCallGives) {
  forge::FakeForge f;
  forge::ServeGitea(f, "hound", "app", {kRuns}, Gitea::k1_26);
  const gitea::Client client = gitea::Client::New(f.URL(), "hound", "secret");
  const gitea::Result<std::vector<gitea::Task>> direct = client.Tasks("app", 30);
  ASSERT_FALSE(direct.Err);
  const size_t before = f.Targets().size();
  {
    gitea::Round round(client);
    gitea::Pending<std::vector<gitea::Task>> tasks = round.Tasks("app", 30);
    gitea::Pending<gitea::WorkflowRunList> runs = round.Runs("app", 1, 1);
    gitea::Pending<gitea::WorkflowJobList> jobs = round.RunJobs("app", 40, 50);
    EXPECT_EQ(f.Targets().size(), before);  // nothing before Send
    round.Send();
    auto [list, err] = tasks.Take();
    ASSERT_FALSE(err);
    EXPECT_EQ(list.size(), direct.Value.size());
    EXPECT_FALSE(tasks.Asked());
    EXPECT_FALSE(runs.Take().Err);
    // `jobs` untaken: waited for and dropped here.
  }
  const std::vector<std::string> all = f.Targets();
  EXPECT_EQ(sorted({all.begin() + static_cast<long>(before), all.end()}),
            sorted({kTasks, kNewest, kJobs}));
  // A handle whose round was never sent goes out when taken.
  gitea::Round unsent(client);
  gitea::Pending<gitea::WorkflowRun> run = unsent.RunByID("app", 40);
  EXPECT_EQ(run.Take().Value.ID, 40);
  EXPECT_EQ(f.Asked(kRun), 1u);
}

TEST(NewestRun, EveryCallerGetsTheRunAndAsksEachRequestOnceAPoll) {
  for (const Caller& c : everyCallerAndForgejo()) {
    SCOPED_TRACE(testing_support::name(c));
    forge::FakeForge f;
    forge::ServeGitea(f, "hound", "app", {kRuns}, c.Version);
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
    gitea::RunReader reader(client);
    const bool forgejo = c.Version == Gitea::kForgejo11 || c.Version == Gitea::kForgejo15;
    const bool lists = !c.Token.empty() && !forgejo &&
                       (c.Version == Gitea::k1_25 || c.Version == Gitea::k1_26 ||
                        c.Version == Gitea::k1_27);
    const bool byID = c.Version == Gitea::k1_26 || c.Version == Gitea::k1_27;
    for (int poll = 1; poll <= 2; ++poll) {
      SCOPED_TRACE(poll);
      const size_t before = f.Targets().size();
      auto [run, err] = reader.NewestRun("app");
      ASSERT_FALSE(err);
      ASSERT_TRUE(run.has_value());
      EXPECT_EQ(run->Number, 7);
      EXPECT_EQ(run->Jobs.size(), 2u);
      const std::vector<std::string> all = f.Targets();
      std::vector<std::string> asked(all.begin() + static_cast<long>(before), all.end());
      std::vector<std::string> want = {kTasks};
      if (poll == 1) want.push_back(kVersion);
      if (lists) {
        want.push_back(kNewest);
        want.push_back(kJobs);
      } else if (c.Version == Gitea::k1_25OwnerOnly && !c.Token.empty() && poll == 1) {
        want.push_back(kNewest);  // refused once, then never asked again
      } else if (c.Token.empty() && byID) {
        want.push_back(kRun);
        want.push_back(kJobs);
      }
      EXPECT_EQ(sorted(asked), sorted(want));
    }
  }
}

}  // namespace
