// The built binary: runs --json gives each run the fields wait --json gives
// it on the same server, for every version and caller the scripted Gitea
// plays, with the requests that takes; and the text asks what it did.
#include <gtest/gtest.h>

#include <algorithm>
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
using testing::Gitea;
using testing::GiteaRun;
using nlohmann::json;
using testing::Caller;
using testing::Runhound;
using testing::RunResult;

const std::string kAPI = "/api/v1/repos/hound/app/actions/";

// Runs `from` to `to` of jobs no runner took (the run list holds them, the
// task list does not), run n having ID 100 + n.
std::vector<GiteaRun> untaken(int64_t from, int64_t to) {
  std::vector<GiteaRun> out;
  for (int64_t n = from; n <= to; ++n) {
    out.push_back({100 + n, n, "run " + std::to_string(n), {Done(1000 + n, "gate", "skipped", 0)}});
  }
  return out;
}

// Run n (ID 100 + n) with one job that ended as `conclusion` as task `task`.
GiteaRun ran(int64_t n, std::string conclusion, int64_t task) {
  return {100 + n, n, "run " + std::to_string(n), {Done(1000 + n, "build", conclusion, task)}};
}

std::vector<std::string> listPages(std::vector<int> pages) {
  std::vector<std::string> out;
  for (int p : pages) out.push_back(kAPI + "runs?limit=50&page=" + std::to_string(p));
  return out;
}

std::vector<std::string> ownRoutes(std::vector<int> ids) {
  std::vector<std::string> out;
  for (int id : ids) out.push_back(kAPI + "runs/" + std::to_string(id));
  return out;
}

struct Scenario {
  std::string Name;
  std::vector<GiteaRun> Runs;
  // Beyond the task list and the version: the run list's pages sent at once
  // (all a refusing server is asked), those read with the owner's token,
  // and each run's own route from 1.26.
  std::vector<std::string> FirstPages;
  std::vector<std::string> ListPages;
  std::vector<std::string> Own;
  // From 1.26 a token reads the list, whose pages the run numbers span are
  // fewer than the runs.
  bool ListFrom126 = false;
};

std::vector<Scenario> scenarios() {
  std::vector<Scenario> out;
  {
    // Runs 3, 54 and 55 have tasks; 53 run numbers apart, two pages.
    std::vector<GiteaRun> runs = untaken(1, 53);
    runs[2] = ran(3, "failure", 11);
    runs.push_back(ran(54, "cancelled", 12));
    runs.push_back(ran(55, "success", 13));
    out.push_back({"three runs over two pages", runs, listPages({1, 2}), listPages({1, 2}),
                   ownRoutes({103, 154, 155}), true});
  }
  {
    // Runs 1 and 50 fit one page by their numbers, but a newer run no
    // runner has taken moves run 1 onto the second.
    std::vector<GiteaRun> runs = untaken(2, 49);
    runs.push_back(ran(1, "failure", 11));
    runs.push_back(ran(50, "success", 12));
    runs.push_back({151, 51, "run 51", {testing::Queued(1051, "build")}});
    out.push_back({"a run moved onto the next page", runs, listPages({1}), listPages({1, 2}),
                   ownRoutes({101, 150}), true});
  }
  out.push_back({"one run",
                 {ran(7, "success", 11)},
                 listPages({1}),
                 listPages({1}),
                 ownRoutes({107}),
                 false});
  return out;
}

// Every caller of the Gitea versions, and Forgejo's.
std::vector<Caller> callers() {
  std::vector<Caller> out = testing::everyCaller();
  for (Gitea v : {Gitea::kForgejo11, Gitea::kForgejo15}) {
    out.push_back({v, ""});
    out.push_back({v, "secret"});
  }
  return out;
}

// The requests runs --json makes beyond the task list and the version.
std::vector<std::string> routesAsked(const Scenario& s, const Caller& c) {
  const bool token = !c.Token.empty();
  switch (c.Version) {
    case Gitea::k1_25OwnerOnly:
      return token ? s.FirstPages : std::vector<std::string>{};
    case Gitea::k1_25:
      return token ? s.ListPages : std::vector<std::string>{};
    case Gitea::k1_26:
    case Gitea::k1_27:
      return token && s.ListFrom126 ? s.ListPages : s.Own;
    default:
      return {};
  }
}

// Where the run routes answer this caller.
bool routed(const Caller& c) {
  return (c.Version == Gitea::k1_25 && !c.Token.empty()) || c.Version == Gitea::k1_26 ||
         c.Version == Gitea::k1_27;
}

RunResult run(const std::vector<GiteaRun>& runs, const Caller& c,
              const std::vector<std::string>& args, std::vector<std::string>* targets = nullptr) {
  testing::FakeForge f;
  EXPECT_TRUE(f.Running());
  testing::ServeGitea(f, "hound", "app", {runs}, c.Version);
  Runhound rh;
  rh.ConfigFor(f.URL(), c.Token);
  RunResult r = rh.Run(args);
  if (targets != nullptr) *targets = f.Targets();
  // Each forge has a port of its own: the pages' addresses are compared
  // without it.
  for (size_t at = r.Out.find(f.URL()); at != std::string::npos; at = r.Out.find(f.URL(), at)) {
    r.Out.replace(at, f.URL().size(), "FORGE");
  }
  return r;
}

json parsed(const RunResult& r) {
  EXPECT_EQ(r.Out.find('\n'), r.Out.size() - 1) << r.Out;
  return json::parse(r.Out, nullptr, /*allow_exceptions=*/false);
}

TEST(RunsJsonCli, EachRunHasTheFieldsWaitGivesIt) {
  for (const Scenario& s : scenarios()) {
    for (const Caller& c : callers()) {
      SCOPED_TRACE(s.Name + ", " + testing::name(c));
      std::vector<std::string> targets;
      const RunResult r = run(s.Runs, c, {"runs", "app", "--json"}, &targets);
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.Status, 0);
      std::vector<std::string> asked = {kAPI + "tasks?limit=10&page=1", "/api/v1/version"};
      for (const std::string& t : routesAsked(s, c)) asked.push_back(t);
      std::sort(asked.begin(), asked.end());
      std::sort(targets.begin(), targets.end());
      EXPECT_EQ(targets, asked);

      const json doc = parsed(r);
      ASSERT_TRUE(doc.is_array());
      for (const json& listed : doc) {
        const int64_t number = listed["run_number"];
        SCOPED_TRACE("run " + std::to_string(number));
        EXPECT_EQ(listed["id"].is_null(), !routed(c)) << listed["id"];
        EXPECT_EQ(listed["status"], routed(c) ? json("completed") : json(nullptr));
        // wait --json watches the newest run: the same run is the newest
        // of a server that has none after it.
        std::vector<GiteaRun> upTo;
        for (const GiteaRun& g : s.Runs) {
          if (g.Number <= number) upTo.push_back(g);
        }
        const RunResult w = run(upTo, c, {"wait", "app", "--interval", "1ms", "--json"});
        const json waited = parsed(w);
        ASSERT_EQ(waited["runs"].size(), 1u) << w.Out << w.Err;
        json fromWait = waited["runs"][0], got = listed;
        fromWait.erase("jobs");
        got.erase("jobs");
        EXPECT_EQ(got, fromWait);
      }
    }
  }
}

TEST(RunsJsonCli, ARunGoneKeepsItsTasksAndAFailingRouteFails) {
  // Run 7's own route on 1.26: 404 is a run deleted since its tasks were
  // listed; any other failure ends the command, as it ends wait.
  struct Case {
    int Code;
    std::string Out, Err;
    int Status;
  };
  const Case cases[] = {
      {404,
       R"([{"id":107,"run_number":7,"status":null,"conclusion":null,"verdict":"green",)"
       R"("display_title":"run 7","head_branch":"main",)"
       R"("head_sha":"3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9","event":"push",)"
       R"("html_url":"FORGE/hound/app/actions/runs/107","created_at":null,"started_at":null,)"
       R"("completed_at":null,"duration":null,"jobs":[{"index":0,"id":null,"task_id":11,)"
       R"("name":"build","state":"success","status":"success","conclusion":null,)"
       R"("html_url":null,"created_at":null,"started_at":null,"completed_at":null,)"
       R"("duration":null}]}])"
       "\n",
       "", 0},
      {500, "",
       "runhound: run by ID of hound/app: gitea answered 500 Internal Server Error: "
       R"({"message":"broken","url":"/api/swagger"})"
       "\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    testing::FakeForge f;
    ASSERT_TRUE(f.Running());
    f.Serve([code = c.Code](const testing::Request& req) -> std::optional<testing::Answer> {
      if (req.Target != kAPI + "runs/107") return std::nullopt;
      return testing::GiteaError(code, "broken");
    });
    testing::ServeGitea(f, "hound", "app", {{ran(7, "success", 11)}}, Gitea::k1_26);
    Runhound rh;
    rh.ConfigFor(f.URL());
    RunResult r = rh.Run({"runs", "app", "--json"});
    for (size_t at = r.Out.find(f.URL()); at != std::string::npos; at = r.Out.find(f.URL(), at)) {
      r.Out.replace(at, f.URL().size(), "FORGE");
    }
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(f.Asked(kAPI + "runs/107"), 1u);
  }
}

TEST(RunsJsonCli, ALongListingAsksFiftyRunRoutesAtMost) {
  // 52 runs with a task each: anonymously on 1.26 the newest 50 ask their
  // own routes and the two oldest keep the tasks' fields; a token reads the
  // run list's two pages instead.
  std::vector<GiteaRun> runs;
  for (int64_t n = 1; n <= 52; ++n) runs.push_back(ran(n, "success", 10 + n));
  for (const std::string token : {"", "secret"}) {
    SCOPED_TRACE(token.empty() ? "anonymous" : "token");
    std::vector<std::string> targets;
    const RunResult r =
        run(runs, {Gitea::k1_26, token}, {"runs", "app", "--limit", "52", "--json"}, &targets);
    EXPECT_EQ(r.Status, 0);
    const size_t routes =
        static_cast<size_t>(std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
          return t.starts_with(kAPI + "runs/");
        }));
    const size_t pages =
        static_cast<size_t>(std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
          return t.starts_with(kAPI + "runs?");
        }));
    EXPECT_EQ(routes, token.empty() ? 50u : 0u);
    EXPECT_EQ(pages, token.empty() ? 0u : 2u);
    const json doc = parsed(r);
    ASSERT_EQ(doc.size(), 52u);
    for (const json& listed : doc) {
      const bool filled = !token.empty() || listed["run_number"] > 2;
      EXPECT_EQ(listed["status"], filled ? json("completed") : json(nullptr))
          << listed["run_number"];
      EXPECT_EQ(listed["id"], 100 + listed["run_number"].get<int64_t>());
    }
  }
}

TEST(RunsJsonCli, TheTextAsksTheTaskListAlone) {
  const std::vector<GiteaRun> runs = {ran(7, "success", 11)};
  for (const Caller& c : callers()) {
    SCOPED_TRACE(testing::name(c));
    std::vector<std::string> targets;
    const RunResult r = run(runs, c, {"runs", "app"}, &targets);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(targets, std::vector<std::string>{kAPI + "tasks?limit=10&page=1"});
  }
}

}  // namespace
