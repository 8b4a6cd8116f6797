// The readers of runs and the round under them, in-process against the
// scripted Gitea of every version played, anonymous and with a token.
#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/http.h"
#include "gitea/active_runs.h"
#include "gitea/client.h"
#include "gitea/commit_runs.h"
#include "gitea/newest_run.h"
#include "gitea/number_run.h"
#include "gitea/pull_runs.h"
#include "gitea/round.h"
#include "gitea/run_source.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"
#include "testing/gitea_callers.h"

namespace {

using testing::Gitea;
using testing::Caller;

const std::string kTasks = "/api/v1/repos/hound/app/actions/tasks?limit=30&page=1";
const std::string kNewest = "/api/v1/repos/hound/app/actions/runs?limit=1&page=1";
const std::string kRun = "/api/v1/repos/hound/app/actions/runs/40";
const std::string kJobs = "/api/v1/repos/hound/app/actions/runs/40/jobs?limit=50&page=1";
const std::string kVersion = "/api/v1/version";

std::vector<Caller> everyCallerAndForgejo() {
  std::vector<Caller> out = testing::everyCaller();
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

const std::vector<testing::GiteaRun> kRuns = {
    {.ID = 40,
     .Number = 7,
     .Jobs = {testing::Running(81, "build", 12), testing::Done(82, "lint", "success", 13)}}};

TEST(Round, SendsEveryHandleAtOnceAndTakesWhatADirectCallGives) {
  testing::FakeForge f;
  testing::ServeGitea(f, "hound", "app", {kRuns}, Gitea::k1_26);
  const gitea::Client client = gitea::Client::New(f.URL(), "hound", "secret");
  const base::Result<std::vector<gitea::Task>> direct = client.Tasks("app", 30);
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
    SCOPED_TRACE(testing::name(c));
    testing::FakeForge f;
    testing::ServeGitea(f, "hound", "app", {kRuns}, c.Version);
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
    gitea::RunSource source(client);
    gitea::NewestRunReader reader(source);
    const bool forgejo = c.Version == Gitea::kForgejo11 || c.Version == Gitea::kForgejo15;
    const bool lists =
        !c.Token.empty() && !forgejo &&
        (c.Version == Gitea::k1_25 || c.Version == Gitea::k1_26 || c.Version == Gitea::k1_27);
    const bool byID = c.Version == Gitea::k1_26 || c.Version == Gitea::k1_27;
    for (int poll = 1; poll <= 2; ++poll) {
      SCOPED_TRACE(poll);
      const size_t before = f.Targets().size();
      auto [run, err] = reader.Read("app");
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

// Three moments of a repository, one a poll (the last stays): run #7 busy,
// then #8 made beside it, then both finished.
const std::vector<std::vector<testing::GiteaRun>> kMoments = {
    {{.ID = 40,
      .Number = 7,
      .Jobs = {testing::Running(81, "build", 12), testing::Done(82, "lint", "success", 13)}}},
    {{.ID = 40,
      .Number = 7,
      .Jobs = {testing::Running(81, "build", 12), testing::Done(82, "lint", "success", 13)}},
     {.ID = 41, .Number = 8, .Jobs = {testing::Running(83, "build", 14)}}},
    {{.ID = 40,
      .Number = 7,
      .Jobs = {testing::Done(81, "build", "success", 12),
               testing::Done(82, "lint", "success", 13)}},
     {.ID = 41, .Number = 8, .Jobs = {testing::Done(83, "build", "failure", 14)}}}};
const std::string kSHA = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";

// What a caller is given, as the scripted Gitea plays it.
struct Offers {
  bool Lists;      // the repository-wide run and job lists answer
  bool Refused;    // they are asked and refused (1.25, not the owner's token)
  bool ByID;       // the tasks' addresses name the run ID (Gitea 1.26 and later)
  bool Versioned;  // the run routes are there at all (Gitea 1.25 and later)
};

Offers offersOf(const Caller& c) {
  const bool gitea125 = c.Version == Gitea::k1_25OwnerOnly || c.Version == Gitea::k1_25 ||
                        c.Version == Gitea::k1_26 || c.Version == Gitea::k1_27;
  const bool token = !c.Token.empty();
  return {.Lists = token && gitea125 && c.Version != Gitea::k1_25OwnerOnly,
          .Refused = token && c.Version == Gitea::k1_25OwnerOnly,
          .ByID = c.Version == Gitea::k1_26 || c.Version == Gitea::k1_27,
          .Versioned = gitea125};
}

// "#8/41 build=failure lint=success": a run's number, ID and jobs.
std::vector<std::string> describe(const std::vector<gitea::Run>& runs) {
  std::vector<std::string> out;
  for (const gitea::Run& r : runs) {
    std::string line = "#" + std::to_string(r.Number) + "/" + std::to_string(r.ID);
    for (const gitea::Job& j : r.Jobs) line += " " + j.Name + "=" + j.Word;
    out.push_back(line);
  }
  return out;
}

// The active jobs among `runs`, as "#7/40 build": what wait-quiet counts.
std::vector<std::string> activeJobs(const std::vector<gitea::Run>& runs) {
  std::vector<std::string> out;
  for (const gitea::Run& r : runs) {
    for (const gitea::Job& j : r.Jobs) {
      if (!j.Active()) continue;
      out.push_back("#" + std::to_string(r.Number) + "/" + std::to_string(r.ID) + " " + j.Name);
    }
  }
  return out;
}

// The targets asked since `before`, sorted.
std::vector<std::string> askedSince(const testing::FakeForge& f, size_t before) {
  const std::vector<std::string> all = f.Targets();
  return sorted({all.begin() + static_cast<long>(before), all.end()});
}

std::string repoPath(const std::string& repo, const std::string& rest) {
  return "/api/v1/repos/hound/" + repo + "/" + rest;
}

std::string jobsOf(int64_t runID) {
  return repoPath("app", "actions/runs/" + std::to_string(runID) + "/jobs?limit=50&page=1");
}

const std::string kActiveWords = "status=queued&status=waiting&status=in_progress";
const std::string kOrgJobs = "/api/v1/orgs/hound/actions/jobs?" + kActiveWords + "&limit=50&page=1";
const std::string kUserJobs = "/api/v1/user/actions/jobs?" + kActiveWords + "&limit=50&page=1";

// Serves on `front` what `after` answers, except the first ask of each of
// `early`, which `before` answers: an answer the server made before the
// moment `after` holds, as one of requests sent together may be, or a page
// read before rows moved. The answers pass as they are, status and body.
void serveAcross(testing::FakeForge& front, const testing::FakeForge& before,
                 const testing::FakeForge& after, std::set<std::string> early) {
  auto pending = std::make_shared<std::set<std::string>>(std::move(early));
  front.Serve([pending, old = before.URL(),
               now = after.URL()](const testing::Request& req) -> std::optional<testing::Answer> {
    const bool stale = pending->erase(req.Target) > 0;
    std::string token = req.Header("Authorization");
    if (token.starts_with("token ")) token.erase(0, 6);
    base::HTTPClient http(base::Seconds(10));
    auto [resp, err] = http.Get((stale ? old : now) + req.Target, token,
                                {.Success = gitea::kHeldAnswerLimit,
                                 .Refusal = gitea::kHeldAnswerLimit,
                                 .NotFound = gitea::kHeldAnswerLimit});
    if (err) return testing::GiteaError(502, err.Message());
    testing::Answer a{.Status = static_cast<int>(resp.Status),
                      .ContentType = std::string(resp.Header("Content-Type")),
                      .Body = std::move(resp.Body)};
    for (const auto& [name, value] : resp.Headers) {
      if (name == "Date" || name == "Link") a.Headers.emplace_back(name, value);
    }
    return a;
  });
}

TEST(NewestRun, EveryCallerFollowsTheNewestRunAsRunsAreMade) {
  // Poll 1 finds run #7 (ID 40); poll 2 finds #8 (ID 41) made beside it,
  // whose jobs are asked once the run list names it (the jobs guessed from
  // the poll before are #7's); polls 3 and 4 find #8 finished.
  const std::vector<std::string> want = {"#7/40 build=running lint=success", "#8/41 build=running",
                                         "#8/41 build=failure", "#8/41 build=failure"};
  for (const Caller& c : everyCallerAndForgejo()) {
    SCOPED_TRACE(testing::name(c));
    const Offers o = offersOf(c);
    testing::FakeForge f;
    testing::ServeGitea(f, "hound", "app", kMoments, c.Version);
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
    gitea::RunSource source(client);
    gitea::NewestRunReader reader(source);
    // The run's ID comes from the lists, or to anyone from 1.26 from the
    // tasks' address and the run's own routes.
    const bool routed = o.Lists || (o.ByID && c.Token.empty());
    for (int poll = 1; poll <= 4; ++poll) {
      SCOPED_TRACE(poll);
      const size_t before = f.Targets().size();
      auto [run, err] = reader.Read("app");
      ASSERT_FALSE(err) << err.Message();
      ASSERT_TRUE(run.has_value());
      std::string line = want[poll - 1];
      if (!routed) line.replace(line.find('/') + 1, 2, "0");
      EXPECT_EQ(describe({*run}), std::vector<std::string>{line});
      const int64_t id = poll == 1 ? 40 : 41;
      std::vector<std::string> asked = {kTasks};
      if (poll == 1) asked.push_back(kVersion);
      if (o.Lists) {
        asked.push_back(kNewest);
        asked.push_back(jobsOf(id));
        if (poll == 2) asked.push_back(jobsOf(40));
      } else if (o.Refused && poll == 1) {
        asked.push_back(kNewest);
      } else if (routed) {
        asked.push_back(repoPath("app", "actions/runs/" + std::to_string(id)));
        asked.push_back(jobsOf(id));
      }
      EXPECT_EQ(askedSince(f, before), sorted(asked));
    }
  }
}

// The run list goes out beside the task list and may be answered before
// the newest run was made, while the task list shows it: a list whose
// newest run is older than the tasks' (or that has no run) is asked again,
// and that answer serves.
TEST(NewestRun, ARunListOlderThanTheTasksIsAskedAgain) {
  // The server made run #8 after the run list's first answer.
  const std::vector<std::vector<testing::GiteaRun>> earlier = {{}, kMoments[0]};
  for (const std::vector<testing::GiteaRun>& stale : earlier) {
    for (const Caller& c : everyCallerAndForgejo()) {
      SCOPED_TRACE(testing::name(c) + (stale.empty() ? ", no run yet" : ", run #7 only"));
      const Offers o = offersOf(c);
      testing::FakeForge before, after, f;
      testing::ServeGitea(before, "hound", "app", {stale}, c.Version);
      testing::ServeGitea(after, "hound", "app", {kMoments[1]}, c.Version);
      serveAcross(f, before, after, {kNewest});
      const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
      gitea::RunSource source(client);
      gitea::NewestRunReader reader(source);
      auto [run, err] = reader.Read("app");
      ASSERT_FALSE(err) << err.Message();
      ASSERT_TRUE(run.has_value());
      const bool routed = o.Lists || (o.ByID && c.Token.empty());
      EXPECT_EQ(describe({*run}),
                std::vector<std::string>{routed ? "#8/41 build=running" : "#8/0 build=running"});
      std::vector<std::string> asked = {kTasks, kVersion};
      if (o.Lists) {
        asked.insert(asked.end(), {kNewest, kNewest, jobsOf(41)});
      } else if (o.Refused) {
        asked.push_back(kNewest);
      } else if (routed) {
        asked.insert(asked.end(), {repoPath("app", "actions/runs/41"), jobsOf(41)});
      }
      EXPECT_EQ(askedSince(f, 0), sorted(asked));
    }
  }
}

TEST(ActiveRuns, EveryCallerGetsTheActiveJobsAndAsksTheListsOnlyWhereTheyServe) {
  // "app" is busy and then quiet; "web" has never had a run. Each is read
  // on its own record: the busy one's run list is asked again while it is
  // busy (its runs change), the quiet one's only in its first poll.
  const std::vector<std::string> repos = {"app", "web"};
  for (const Caller& c : everyCallerAndForgejo()) {
    SCOPED_TRACE(testing::name(c));
    const Offers o = offersOf(c);
    testing::FakeForge f;
    testing::ServeGitea(f, "hound", "app", kMoments, c.Version);
    testing::ServeGitea(f, "hound", "web", {{}}, c.Version);
    // A site admin's token: the owner's job list (hound is a user, not the
    // token's) does not serve it, and each repository is read on its own.
    if (!c.Token.empty()) testing::ServeGiteaToken(f, c.Token, "admin");
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
    gitea::RunSource source(client);
    gitea::ActiveRunsReader reader(source);
    const std::string id40 = o.Lists ? "40" : "0", id41 = o.Lists ? "41" : "0";
    const std::vector<std::vector<std::string>> want = {
        {"#7/" + id40 + " build"}, {"#8/" + id41 + " build", "#7/" + id40 + " build"}, {}, {}};
    for (int poll = 1; poll <= 4; ++poll) {
      SCOPED_TRACE(poll);
      const size_t before = f.Targets().size();
      gitea::ActivityPoll got = reader.Read(repos);
      EXPECT_FALSE(got.BudgetSpent);
      ASSERT_EQ(got.Repos.size(), 2u);
      ASSERT_FALSE(got.Repos[0].Err) << got.Repos[0].Err.Message();
      ASSERT_FALSE(got.Repos[1].Err) << got.Repos[1].Err.Message();
      EXPECT_EQ(activeJobs(got.Repos[0].Value), want[poll - 1]);
      EXPECT_EQ(got.Repos[1].Value.size(), 0u);
      std::vector<std::string> asked;
      if (poll == 1 && !c.Token.empty()) {
        asked.push_back(kVersion);
        asked.push_back("/api/v1/user");
        if (o.Versioned) asked.push_back(kOrgJobs);
      }
      for (const std::string& repo : repos) {
        asked.push_back(repoPath(repo, "actions/tasks?limit=10&page=1"));
        if (!o.Lists && !(o.Refused && poll == 1)) continue;
        asked.push_back(repoPath(
            repo, "actions/jobs?status=queued&status=waiting&status=in_progress&limit=50&page=1"));
        // In the first poll, and after a poll that found the repository busy.
        if (poll == 1 || (o.Lists && repo == "app" && poll <= 3)) {
          asked.push_back(repoPath(repo, "actions/runs?limit=50&page=1"));
        }
      }
      EXPECT_EQ(askedSince(f, before), sorted(asked));
    }
  }
}

// Five moments of "app" (one a poll): #7 busy, its jobs' tasks in another
// order than the jobs (which orders the descriptors); the same; #8 made
// beside it (a job that starts running: a new task); the same; both
// finished. "web" is quiet throughout; another owner's repository of the
// same name is busy all along.
const testing::GiteaRun kRun7{
    .ID = 40,
    .Number = 7,
    .Jobs = {testing::Running(81, "build", 15), testing::Running(82, "test", 13)}};
const testing::GiteaRun kRun8{.ID = 41, .Number = 8, .Jobs = {testing::Running(83, "build", 16)}};
const std::vector<std::vector<testing::GiteaRun>> kOwnerMoments = {
    {kRun7},
    {kRun7},
    {kRun7, kRun8},
    {kRun7, kRun8},
    {{.ID = 40,
      .Number = 7,
      .Jobs = {testing::Done(81, "build", "success", 15),
               testing::Done(82, "test", "success", 13)}},
     {.ID = 41, .Number = 8, .Jobs = {testing::Done(83, "build", "failure", 16)}}}};

// Who asks the owner-wide job list, and what it gives them.
struct OwnerCaller {
  std::string Name;
  Gitea Version;
  testing::GiteaOwner Owner;  // hound, as declared
  std::string Login;          // the token's user; "" for no token
  std::string Route;          // the owner's list that serves, "" for none
};

std::vector<OwnerCaller> ownerCallers() {
  const testing::GiteaOwner org{
      .Name = "hound", .Organisation = true, .Owners = {"ann"}, .Members = {"bob"}};
  const testing::GiteaOwner user{.Name = "hound"};
  std::vector<OwnerCaller> out;
  for (Gitea v : {Gitea::k1_25, Gitea::k1_26, Gitea::k1_27}) {
    const std::string n = testing::GiteaVersionText(v);
    out.push_back({n + ", the organisation's owner", v, org, "ann", kOrgJobs});
    // 1.25 keeps the organisation's list, and the repositories' lists, to
    // its owners.
    const bool v125 = v == Gitea::k1_25;
    out.push_back(
        {n + ", a member", v125 ? Gitea::k1_25OwnerOnly : v, org, "bob", v125 ? "" : kOrgJobs});
    out.push_back({n + ", the token's user's own", v, user, "hound", kUserJobs});
    // No route lists another user's jobs: the organisation's answers 404.
    out.push_back({n + ", another user's", v, user, "ann", ""});
    out.push_back({n + ", no token", v, user, "", ""});
  }
  return out;
}

// A reader of active runs through the caller's token beside one that
// reads each repository alone with a site admin's, each on its own forge.
struct BesideAdmin {
  BesideAdmin(const testing::FakeForge& f, const testing::FakeForge& admin,
              const std::string& token)
      : Own(gitea::Client::New(f.URL(), "hound", token)),
        Admin(gitea::Client::New(admin.URL(), "hound", token)) {}
  gitea::Client Own, Admin;
  gitea::RunSource OwnSource{Own}, AdminSource{Admin};
  gitea::ActiveRunsReader Reader{OwnSource}, PerRepo{AdminSource};
};

// Serves the scenario on `f` for `c`; `login` the token's user.
void serveOwners(testing::FakeForge& f, const OwnerCaller& c, const std::string& login) {
  testing::ServeGiteaOwner(f, c.Owner);
  testing::ServeGitea(f, "hound", "app", kOwnerMoments, c.Version);
  testing::ServeGitea(f, "hound", "web", {{}}, c.Version);
  testing::ServeGitea(f, "ann", "app",
                      {{{.ID = 90, .Number = 3, .Jobs = {testing::Running(91, "build", 95)}}}},
                      c.Version);
  if (!login.empty()) testing::ServeGiteaToken(f, "secret", login);
}

// Where the owner's list serves, a poll asks it alone while nothing new
// shows (on 1.27 beside the task lists, the only place a cancelling job
// shows), and the task list of a repository whose job started running, and
// from 1.26 a new run's own route for its number; the runs built are those
// a site admin, reading each repository on its own, is given. Elsewhere it
// is asked once, refused, and the caller is read as the admin is.
TEST(ActiveRuns, OwnersListServesEveryPollWhereItAnswersAndBuildsTheSameRuns) {
  const std::vector<std::string> repos = {"app", "web"};
  for (const OwnerCaller& c : ownerCallers()) {
    SCOPED_TRACE(c.Name);
    const std::string token = c.Login.empty() ? "" : "secret";
    testing::FakeForge f, admin;
    serveOwners(f, c, c.Login);
    serveOwners(admin, c, c.Login.empty() ? "" : "admin");
    BesideAdmin both(f, admin, token);
    gitea::ActiveRunsReader &reader = both.Reader, &perRepo = both.PerRepo;
    const bool byID = c.Version != Gitea::k1_25 && c.Version != Gitea::k1_25OwnerOnly;
    const bool v127 = c.Version == Gitea::k1_27;
    for (int poll = 1; poll <= 5; ++poll) {
      SCOPED_TRACE(poll);
      const size_t before = f.Targets().size(), adminBefore = admin.Targets().size();
      const gitea::ActivityPoll got = reader.Read(repos);
      const gitea::ActivityPoll want = perRepo.Read(repos);
      ASSERT_EQ(got.Repos.size(), 2u);
      for (size_t i = 0; i < 2; ++i) {
        ASSERT_FALSE(got.Repos[i].Err) << got.Repos[i].Err.Message();
        EXPECT_EQ(describe(got.Repos[i].Value), describe(want.Repos[i].Value)) << repos[i];
      }
      // What wait-quiet shows of them: the descriptors in their order, and
      // each job's task.
      const gitea::ActiveCount count = gitea::CountActive(repos, got, nullptr);
      const gitea::ActiveCount wantCount = gitea::CountActive(repos, want, nullptr);
      EXPECT_EQ(count.Descriptors, wantCount.Descriptors);
      EXPECT_EQ(count.Count, poll <= 2 ? 2 : poll <= 4 ? 3 : 0);
      ASSERT_EQ(count.Jobs.size(), wantCount.Jobs.size());
      for (size_t i = 0; i < count.Jobs.size(); ++i) {
        EXPECT_EQ(count.Jobs[i].Loading.TaskID, wantCount.Jobs[i].Loading.TaskID);
        EXPECT_EQ(count.Jobs[i].Loading.ID, wantCount.Jobs[i].Loading.ID);
      }
      const std::vector<std::string> asked = askedSince(f, before);
      if (c.Route.empty()) {
        EXPECT_EQ(asked, askedSince(admin, adminBefore));
        continue;
      }
      const std::string tasks = repoPath("app", "actions/tasks?limit=10&page=1");
      const std::string webTasks = repoPath("web", "actions/tasks?limit=10&page=1");
      std::vector<std::string> wanted = {c.Route};
      if (poll == 1) wanted.insert(wanted.end(), {kVersion, "/api/v1/user", tasks, webTasks});
      if (poll == 1 && byID) wanted.push_back(kRun);
      if (poll == 3 && byID) wanted.push_back(repoPath("app", "actions/runs/41"));
      if ((poll == 3 || v127) && poll != 1) wanted.push_back(tasks);
      if (v127 && poll != 1) wanted.push_back(webTasks);
      EXPECT_EQ(asked, sorted(wanted));
    }
  }
}

// "web" is not there at the first poll (its task list is 404) and made
// before the second. Its failure is its own; its other lists wait for its
// task list to answer again, and are then asked as those of a repository
// never read, after it.
TEST(ActiveRuns, ARepositoryMissingInOnePollIsReadAfreshInTheNext) {
  const std::vector<std::string> repos = {"app", "web"};
  const std::vector<std::vector<testing::GiteaRun>> web = {
      {{.ID = 50, .Number = 3, .Jobs = {testing::Running(91, "build", 21)}}}};
  const std::string webTasks = repoPath("web", "actions/tasks?limit=10&page=1");
  const std::string webJobs = repoPath(
      "web", "actions/jobs?status=queued&status=waiting&status=in_progress&limit=50&page=1");
  const std::string webRuns = repoPath("web", "actions/runs?limit=50&page=1");
  for (const Caller& c : everyCallerAndForgejo()) {
    SCOPED_TRACE(testing::name(c));
    const Offers o = offersOf(c);
    testing::FakeForge before, after, f;
    testing::ServeGitea(after, "hound", "app", {kRuns}, c.Version);
    testing::ServeGitea(after, "hound", "web", web, c.Version);
    serveAcross(f, before, after, {webTasks});
    // A site admin's token: each repository is read on its own.
    if (!c.Token.empty()) testing::ServeGiteaToken(after, c.Token, "admin");
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
    gitea::RunSource source(client);
    gitea::ActiveRunsReader reader(source);
    for (int poll = 1; poll <= 3; ++poll) {
      SCOPED_TRACE(poll);
      const size_t since = f.Targets().size();
      gitea::ActivityPoll got = reader.Read(repos);
      ASSERT_EQ(got.Repos.size(), 2u);
      ASSERT_FALSE(got.Repos[0].Err) << got.Repos[0].Err.Message();
      EXPECT_EQ(activeJobs(got.Repos[0].Value),
                std::vector<std::string>{o.Lists ? "#7/40 build" : "#7/0 build"});
      if (poll == 1) {
        EXPECT_EQ(got.Repos[1].Err.Message(),
                  c.Token.empty() ? "not found (private repo without token in the config?)"
                                  : "task list of hound/web: not found (no such repository "
                                    "or object, or one this token may not read)");
      } else {
        ASSERT_FALSE(got.Repos[1].Err) << got.Repos[1].Err.Message();
        EXPECT_EQ(activeJobs(got.Repos[1].Value),
                  std::vector<std::string>{o.Lists ? "#3/50 build" : "#3/0 build"});
      }
      std::vector<std::string> asked = {repoPath("app", "actions/tasks?limit=10&page=1"), webTasks};
      if (poll == 1 && !c.Token.empty()) {
        asked.insert(asked.end(), {kVersion, "/api/v1/user"});
        if (o.Versioned) asked.push_back(kOrgJobs);
      }
      if (o.Lists || (o.Refused && poll == 1)) {
        // "app" is busy at every poll: its run list goes out with its jobs.
        asked.push_back(repoPath(
            "app", "actions/jobs?status=queued&status=waiting&status=in_progress&limit=50&page=1"));
        asked.push_back(repoPath("app", "actions/runs?limit=50&page=1"));
        // "web": in the first poll as any repository; in the second after
        // its task list answered (its run list as it has active jobs); in
        // the third beside the others, as a busy one.
        asked.insert(asked.end(), {webJobs, webRuns});
      }
      // A refusal comes with a task list that answered: "web"'s, in the
      // second poll.
      if (o.Refused && poll == 2) asked.push_back(webJobs);
      EXPECT_EQ(askedSince(f, since), sorted(asked));
    }
  }
}

// The same through the owner's list: "web", missing in the first poll, is
// read whole once its task list answers, its jobs from the owner's list,
// as each repository's own lists give them to a site admin.
TEST(ActiveRuns, OwnersListReadsARepositoryMadeSinceTheLastPoll) {
  const std::vector<std::string> repos = {"app", "web"};
  const std::vector<std::vector<testing::GiteaRun>> web = {
      {{.ID = 50, .Number = 3, .Jobs = {testing::Running(91, "build", 21)}}}};
  const std::string webTasks = repoPath("web", "actions/tasks?limit=10&page=1");
  for (Gitea v : {Gitea::k1_25, Gitea::k1_26, Gitea::k1_27}) {
    SCOPED_TRACE(testing::GiteaVersionText(v));
    testing::FakeForge before, after, f, adminBefore, adminAfter, admin;
    for (testing::FakeForge* a : {&after, &adminAfter}) {
      testing::ServeGiteaOwner(*a, {.Name = "hound", .Organisation = true, .Owners = {"ann"}});
      testing::ServeGitea(*a, "hound", "app", {kRuns}, v);
      testing::ServeGitea(*a, "hound", "web", web, v);
    }
    testing::ServeGiteaToken(after, "secret", "ann");
    testing::ServeGiteaToken(adminAfter, "secret", "admin");
    serveAcross(f, before, after, {webTasks});
    serveAcross(admin, adminBefore, adminAfter, {webTasks});
    BesideAdmin both(f, admin, "secret");
    gitea::ActiveRunsReader &reader = both.Reader, &perRepo = both.PerRepo;
    for (int poll = 1; poll <= 3; ++poll) {
      SCOPED_TRACE(poll);
      const size_t since = f.Targets().size();
      const gitea::ActivityPoll got = reader.Read(repos);
      const gitea::ActivityPoll want = perRepo.Read(repos);
      ASSERT_EQ(got.Repos.size(), 2u);
      for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(got.Repos[i].Err.Message(), want.Repos[i].Err.Message());
        EXPECT_EQ(activeJobs(got.Repos[i].Value), activeJobs(want.Repos[i].Value));
      }
      EXPECT_EQ(activeJobs(got.Repos[1].Value),
                poll == 1 ? std::vector<std::string>{} : std::vector<std::string>{"#3/50 build"});
      // After the first poll: the owner's list, and "web"'s task list until
      // it has answered once (and its running job's task is known).
      std::vector<std::string> asked = {kOrgJobs};
      if (poll == 2 || v == Gitea::k1_27) asked.push_back(webTasks);
      if (v == Gitea::k1_27) asked.push_back(repoPath("app", "actions/tasks?limit=10&page=1"));
      if (poll == 2 && v != Gitea::k1_25) asked.push_back(repoPath("web", "actions/runs/50"));
      if (poll > 1) {
        EXPECT_EQ(askedSince(f, since), sorted(asked));
      }
    }
  }
}

// A running job whose task the task list's newest 10 do not hold has no
// task in the model, as when each repository is read alone; its task list
// is asked again in every poll, as it was, not taken as settled; and two
// running jobs of one name (whose tasks the model never tells apart) cost
// no task list.
TEST(ActiveRuns, OwnersListAsksAgainForATaskItHasNotSeen) {
  std::vector<testing::GiteaJob> matrix;
  for (int64_t i = 0; i < 12; ++i) {
    matrix.push_back(testing::Running(100 + i, "shard-" + std::to_string(i), 200 + i));
  }
  const std::vector<testing::GiteaRun> wide = {{.ID = 40, .Number = 7, .Jobs = matrix}};
  const std::vector<testing::GiteaRun> twins = {
      {.ID = 41,
       .Number = 3,
       .Jobs = {testing::Running(120, "build", 230), testing::Running(121, "build", 231)}}};
  const testing::GiteaOwner org{.Name = "hound", .Organisation = true, .Owners = {"ann"}};
  const std::vector<std::string> repos = {"app", "web"};
  testing::FakeForge f, admin;
  for (testing::FakeForge* forge : {&f, &admin}) {
    testing::ServeGiteaOwner(*forge, org);
    testing::ServeGitea(*forge, "hound", "app", {wide}, Gitea::k1_26);
    testing::ServeGitea(*forge, "hound", "web", {twins}, Gitea::k1_26);
  }
  testing::ServeGiteaToken(f, "secret", "ann");
  testing::ServeGiteaToken(admin, "secret", "admin");
  BesideAdmin both(f, admin, "secret");
  gitea::ActiveRunsReader &reader = both.Reader, &perRepo = both.PerRepo;
  for (int poll = 1; poll <= 3; ++poll) {
    SCOPED_TRACE(poll);
    const size_t before = f.Targets().size();
    const gitea::ActivityPoll got = reader.Read(repos);
    const gitea::ActivityPoll want = perRepo.Read(repos);
    const gitea::ActiveCount count = gitea::CountActive(repos, got, nullptr);
    const gitea::ActiveCount wantCount = gitea::CountActive(repos, want, nullptr);
    EXPECT_EQ(count.Descriptors, wantCount.Descriptors);
    ASSERT_EQ(count.Jobs.size(), 14u);
    ASSERT_EQ(wantCount.Jobs.size(), 14u);
    for (size_t i = 0; i < count.Jobs.size(); ++i) {
      EXPECT_EQ(count.Jobs[i].Loading.ID, wantCount.Jobs[i].Loading.ID);
      EXPECT_EQ(count.Jobs[i].Loading.TaskID, wantCount.Jobs[i].Loading.TaskID);
    }
    if (poll == 1) continue;
    EXPECT_EQ(askedSince(f, before),
              sorted({kOrgJobs, repoPath("app", "actions/tasks?limit=10&page=1")}));
  }
}

// Gitea 1.27's job list leaves a cancelling job out (its status filter has
// no word for it); the task list still calls it cancelling, and it joins
// its run once, beside the jobs the list gave.
TEST(ActiveRuns, CancellingJobOf127JoinsItsRunOnce) {
  testing::GiteaJob cancelling = testing::Running(82, "lint", 13);
  cancelling.Status = "cancelling";
  cancelling.Tasks = {{13, "cancelling"}};
  const std::vector<std::vector<testing::GiteaRun>> moments = {
      {{.ID = 40, .Number = 7, .Jobs = {testing::Running(81, "build", 12), cancelling}}}};
  for (const std::string token : {"", "secret"}) {
    SCOPED_TRACE(token);
    testing::FakeForge f;
    testing::ServeGitea(f, "hound", "app", moments, Gitea::k1_27);
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", token);
    gitea::RunSource source(client);
    gitea::ActiveRunsReader reader(source);
    const std::vector<std::string> repos = {"app"};
    gitea::ActivityPoll got = reader.Read(repos);
    ASSERT_FALSE(got.Repos[0].Err) << got.Repos[0].Err.Message();
    const std::string id = token.empty() ? "0" : "40";
    EXPECT_EQ(describe(got.Repos[0].Value),
              std::vector<std::string>{"#7/" + id + " build=running lint=cancelling"});
  }
}

TEST(CommitRuns, EveryCallerGetsTheCommitsRunsAndAsksEachRouteWhereItServes) {
  const std::string tasks = repoPath("app", "actions/tasks?limit=30&page=1");
  const std::string statuses = repoPath("app", "commits/" + kSHA + "/statuses?limit=50&page=1");
  const std::string list = repoPath("app", "actions/runs?head_sha=" + kSHA + "&limit=50&page=1");
  for (const Caller& c : everyCallerAndForgejo()) {
    SCOPED_TRACE(testing::name(c));
    const Offers o = offersOf(c);
    testing::FakeForge f;
    testing::ServeGitea(f, "hound", "app", kMoments, c.Version);
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
    gitea::RunSource source(client);
    gitea::CommitRunsReader reader(source);
    // The run routes tell the IDs: the lists to a token that may read them,
    // the per-run routes to anyone from 1.26.
    const bool routed = o.Lists || o.ByID;
    const std::string id40 = routed ? "40" : "0", id41 = routed ? "41" : "0";
    const std::vector<std::vector<std::string>> want = {
        {"#7/" + id40 + " build=running lint=success"},
        {"#8/" + id41 + " build=running", "#7/" + id40 + " build=running lint=success"},
        {"#8/" + id41 + " build=failure", "#7/" + id40 + " build=success lint=success"},
        {"#8/" + id41 + " build=failure", "#7/" + id40 + " build=success lint=success"}};
    for (int poll = 1; poll <= 4; ++poll) {
      SCOPED_TRACE(poll);
      const size_t before = f.Targets().size();
      auto [runs, err] = reader.Read("app", kSHA);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(describe(runs), want[poll - 1]);
      std::vector<std::string> asked;
      if (poll == 1) asked.push_back(kVersion);
      const std::vector<int64_t> found =
          poll == 1 ? std::vector<int64_t>{40} : std::vector<int64_t>{40, 41};
      if (o.Lists) {
        // 40 digits may begin a SHA-256 ID: the tasks and statuses go out
        // beside the list until it has shown a run of the whole SHA.
        asked.push_back(list);
        if (poll == 1) {
          asked.push_back(tasks);
          asked.push_back(statuses);
        }
        for (const int64_t id : found) asked.push_back(jobsOf(id));
      } else {
        asked.push_back(tasks);
        asked.push_back(statuses);
        if (o.Refused && poll == 1) asked.push_back(list);
        for (const int64_t id : o.ByID ? found : std::vector<int64_t>{}) {
          asked.push_back(repoPath("app", "actions/runs/" + std::to_string(id)));
          asked.push_back(jobsOf(id));
        }
      }
      EXPECT_EQ(askedSince(f, before), sorted(asked));
    }
  }
}

// Pull request 5's head runs #7; a push moves the head, whose run #8 shows
// a poll later and finishes; then the pull request is closed (merged), which
// ends no wait. What was learnt of the old head (its full SHA, its runs) is
// not asked of the new one.
TEST(PullRuns, EveryCallerFollowsTheHeadWhereAPushMovesIt) {
  const std::string moved = "9c0ffee1234567890abcdef1234567890abcdef0";
  const auto runOf = [](int64_t id, int64_t number, const std::string& sha, testing::GiteaJob job) {
    testing::GiteaRun r{.ID = id, .Number = number, .Jobs = {std::move(job)}, .HeadSHA = sha};
    r.Event = "pull_request";
    return r;
  };
  const testing::GiteaRun oldRed = runOf(40, 7, kSHA, testing::Done(81, "build", "failure", 11));
  const std::vector<std::vector<testing::GiteaRun>> moments = {
      {runOf(40, 7, kSHA, testing::Running(81, "build", 11))},
      {oldRed},
      {oldRed, runOf(41, 8, moved, testing::Running(82, "build", 12))},
      {oldRed, runOf(41, 8, moved, testing::Done(82, "build", "success", 12))}};
  const std::vector<std::vector<testing::GiteaPull>> pulls = {
      {{5, kSHA}}, {{5, moved}}, {{5, moved}}, {{5, moved, "closed"}}};
  struct Poll {
    std::string Head;
    bool Moved;
    std::vector<std::string> Runs;  // as describe gives them, with the run IDs
  };
  const std::vector<Poll> want = {{kSHA, false, {"#7/40 build=running"}},
                                  {moved, true, {}},
                                  {moved, false, {"#8/41 build=running"}},
                                  {moved, false, {"#8/41 build=success"}}};
  const std::string pull = repoPath("app", "pulls/5");
  const std::string tasks = repoPath("app", "actions/tasks?limit=30&page=1");
  for (const Caller& c : everyCallerAndForgejo()) {
    SCOPED_TRACE(testing::name(c));
    const Offers o = offersOf(c);
    testing::FakeForge f;
    testing::ServeGiteaPulls(f, "hound", "app", moments, pulls, c.Version);
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
    gitea::RunSource source(client);
    gitea::PullRunsReader reader(source);
    const bool routed = o.Lists || o.ByID;
    for (int poll = 1; poll <= 4; ++poll) {
      SCOPED_TRACE(poll);
      const Poll& w = want[poll - 1];
      const size_t before = f.Targets().size();
      auto [got, err] = reader.Read("app", 5);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(got.HeadSHA, w.Head);
      EXPECT_EQ(got.Moved, w.Moved);
      std::vector<std::string> runs = w.Runs;
      for (std::string& r : runs) {
        if (!routed) r.replace(r.find('/') + 1, 2, "0");
      }
      EXPECT_EQ(describe(got.Runs), runs);
      const std::string list =
          repoPath("app", "actions/runs?head_sha=" + w.Head + "&limit=50&page=1");
      const std::string statuses =
          repoPath("app", "commits/" + w.Head + "/statuses?limit=50&page=1");
      const int64_t id = poll == 1 ? 40 : 41;
      std::vector<std::string> asked = {pull};
      if (poll == 1) asked.push_back(kVersion);
      if (o.Lists) {
        // Each head's tasks and statuses go beside its list until the list
        // has shown a run of it whole.
        asked.push_back(list);
        if (poll <= 3) asked.insert(asked.end(), {tasks, statuses});
        if (poll != 2) asked.push_back(jobsOf(id));
      } else {
        asked.insert(asked.end(), {tasks, statuses});
        if (o.Refused && poll == 1) asked.push_back(list);
        if (o.ByID && poll != 2) {
          asked.insert(asked.end(),
                       {repoPath("app", "actions/runs/" + std::to_string(id)), jobsOf(id)});
        }
      }
      EXPECT_EQ(askedSince(f, before), sorted(asked));
    }
  }
}

TEST(PullRuns, OneClosedWhenFirstReadOrUnknownFailsAsTheServerSays) {
  const std::vector<std::vector<testing::GiteaRun>> moments = {kMoments[0]};
  const std::vector<std::vector<testing::GiteaPull>> pulls = {{{5, kSHA, "closed"}}};
  for (const Caller& c : everyCallerAndForgejo()) {
    SCOPED_TRACE(testing::name(c));
    testing::FakeForge f;
    testing::ServeGiteaPulls(f, "hound", "app", moments, pulls, c.Version);
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
    gitea::RunSource source(client);
    gitea::PullRunsReader reader(source);
    EXPECT_EQ(reader.Read("app", 5).Err.Message(), "pull request 5 is closed");
    EXPECT_EQ(reader.Read("app", 9).Err.Message(),
              c.Token.empty() ? "pull request of hound/app: not found (private repo without "
                                "token in the config?)"
                              : "pull request of hound/app: not found (no such repository or "
                                "object, or one this token may not read)");
    // Nothing but the pull requests is asked before their heads are known.
    EXPECT_EQ(askedSince(f, 0), sorted({repoPath("app", "pulls/5"), repoPath("app", "pulls/9")}));
  }
}

TEST(RunOfNumber, EveryCallerGetsTheRunAndItsJobsWhereARouteGivesThem) {
  struct Case {
    int64_t Number;
    int64_t ID;
    std::string Jobs;
  };
  // One a moment.
  const std::vector<Case> cases = {{7, 40, "build=running lint=success"},
                                   {8, 41, "build=running"},
                                   {7, 40, "build=success lint=success"},
                                   {8, 41, "build=failure"}};
  for (const Caller& c : everyCallerAndForgejo()) {
    SCOPED_TRACE(testing::name(c));
    const Offers o = offersOf(c);
    testing::FakeForge f;
    testing::ServeGitea(f, "hound", "app", kMoments, c.Version);
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
    gitea::RunSource source(client);
    gitea::RunNumberReader reader(source);
    // The ID is in the tasks' address from 1.26, in the run list to the
    // owner's token on 1.25; with it come the jobs.
    const bool routed = o.ByID || o.Lists;
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& k = cases[i];
      SCOPED_TRACE(i);
      const size_t before = f.Targets().size();
      auto [run, err] = reader.Read("app", k.Number, 30);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(describe({run}),
                std::vector<std::string>{"#" + std::to_string(k.Number) + "/" +
                                         std::to_string(routed ? k.ID : 0) + " " + k.Jobs});
      std::vector<std::string> asked = {repoPath("app", "actions/tasks?limit=30&page=1")};
      if (i == 0) asked.push_back(kVersion);
      // Refused once to another's token, the run list is not asked again.
      if (o.Versioned && !o.ByID && (o.Lists || (o.Refused && i == 0))) {
        asked.push_back(repoPath("app", "actions/runs?limit=50&page=1"));
      }
      if (routed) asked.push_back(jobsOf(k.ID));
      EXPECT_EQ(askedSince(f, before), sorted(asked));
    }
    auto [run, err] = reader.Read("app", 9, 30);
    EXPECT_EQ(err.Message(), "run 9 not found among the latest 30 jobs");
  }
}

// log reads the newest 100 tasks, two pages; a task made between them moves
// the rows by one, and the first page's last task comes again at the top of
// the second. It counts once, and the page after is read for the task the
// move pushed out: run #1, whose one task is the 100th newest, is found.
TEST(RunOfNumber, ATaskSeenOnTwoPagesCountsOnce) {
  // Run #1's job is task 1, run #2's 99 jobs tasks 2 to 100; run #3, made
  // between the pages, task 101.
  std::vector<testing::GiteaJob> matrix;
  for (int64_t task = 2; task <= 100; ++task) {
    matrix.push_back(testing::Done(200 + task, "test " + std::to_string(task), "success", task));
  }
  const testing::GiteaRun one{
      .ID = 10, .Number = 1, .Jobs = {testing::Done(201, "build", "success", 1)}};
  const testing::GiteaRun two{.ID = 11, .Number = 2, .Jobs = matrix};
  const testing::GiteaRun three{
      .ID = 12, .Number = 3, .Jobs = {testing::Running(301, "build", 101)}};
  const std::string page = repoPath("app", "actions/tasks?limit=50&page=");
  for (const Caller& c : everyCallerAndForgejo()) {
    SCOPED_TRACE(testing::name(c));
    const Offers o = offersOf(c);
    testing::FakeForge before, after, f;
    testing::ServeGitea(before, "hound", "app", {{one, two}}, c.Version);
    testing::ServeGitea(after, "hound", "app", {{one, two, three}}, c.Version);
    serveAcross(f, before, after, {page + "1"});
    const gitea::Client client = gitea::Client::New(f.URL(), "hound", c.Token);
    gitea::RunSource source(client);
    gitea::RunNumberReader reader(source);
    auto [run, err] = reader.Read("app", 1, 100);
    ASSERT_FALSE(err) << err.Message();
    const bool routed = o.ByID || o.Lists;
    EXPECT_EQ(describe({run}),
              std::vector<std::string>{routed ? "#1/10 build=success" : "#1/0 build=success"});
    std::vector<std::string> asked = {page + "1", page + "2", page + "3", kVersion};
    if (o.Versioned && !o.ByID && (o.Lists || o.Refused)) {
      asked.push_back(repoPath("app", "actions/runs?limit=50&page=1"));
    }
    if (routed) asked.push_back(jobsOf(10));
    EXPECT_EQ(askedSince(f, 0), sorted(asked));
  }
}

}  // namespace
