// The built binary's --json documents against the loopback forge and the
// scripted Gitea: what each command prints for scripts, the keys each
// document keeps, hostile and missing values, and the statuses and standard
// error of the text forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "gitea/records.h"
#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"
#include "testing/tasks.h"

namespace {

using testing::Done;
using testing::FakeForge;
using testing::Gitea;
using testing::GiteaRun;
using testing::Running;
using nlohmann::json;
using testing::Runhound;
using testing::RunResult;

using Moments = std::vector<std::vector<GiteaRun>>;
using Keys = std::set<std::string>;

// The keys of each run object, both in the array runs --json prints and in the "runs" of a wait
// document. EveryDocumentKeepsItsKeys compares them as a set, so their order is free, but adding,
// renaming or dropping a key fails that test.
const Keys kRunKeys = {"id",           "run_number",    "status",      "conclusion",
                       "verdict",      "display_title", "head_branch", "head_sha",
                       "event",        "html_url",      "created_at",  "started_at",
                       "completed_at", "duration",      "jobs"};
// The keys of each job object in a run's "jobs", whichever command printed the run.
const Keys kJobKeys = {"index",      "id",         "task_id",      "name",
                       "state",      "status",     "conclusion",   "html_url",
                       "created_at", "started_at", "completed_at", "duration"};
// The top-level keys of a wait document; its "runs" hold objects of kRunKeys.
const Keys kWaitKeys = {"verdict", "repository", "commit", "runs"};
// The top-level keys of a wait-quiet document; each entry of its "jobs" has the keys of
// kQuietJobKeys, which name the repository beside the run number.
const Keys kQuietKeys = {"quiet", "active", "max_active", "jobs"};
const Keys kQuietJobKeys = {"repository", "run_number", "index", "name", "state", "id", "task_id"};
// The keys of the release document, and of each entry of its "assets" below.
const Keys kReleaseKeys = {"tag_name", "name", "published_at", "assets"};
const Keys kAssetKeys = {"name", "size", "browser_download_url"};

// The head commit that task() stamps on each task. The wait tests expect the scripted Gitea's runs
// to carry the same value as their head_sha.
const std::string kSHA = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";
// A prefix only: each test appends the limit and "&page=1". The target must match exactly what the
// command asks, e.g. "10&page=1" for runs at its default limit and "4&page=1" after --limit 4.
const std::string kTasks = "/api/v1/repos/hound/app/actions/tasks?limit=";
const std::string kReleases = "/api/v1/repos/hound/app/releases?limit=30&page=1";

// Only the top level is collected; nested objects are checked by calling this again on them.
Keys keysOf(const json& object) {
  Keys out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

// The one document of standard output: a single line, parsed.
json document(const RunResult& r) {
  // Standard output must be exactly one line: it ends in a newline, and the first newline is that
  // last character. So a newline left raw inside a value fails here.
  EXPECT_TRUE(r.Out.ends_with('\n')) << r.Out;
  EXPECT_EQ(r.Out.find('\n'), r.Out.size() - 1) << r.Out;
  // A malformed document parses to a discarded value, which
  // HostileTextComesOutAsValidJSONWithTheExactCharacters asserts against, rather than throwing.
  return json::parse(r.Out, nullptr, /*allow_exceptions=*/false);
}

// The task is made on branch main, titled "Fix the build", pushed at kSHA, with an address ending
// in the run number. Its creation at Unix 1700000000 is the "2023-11-14T22:13:20Z" every expected
// job's created_at shows.
gitea::Task task(int64_t id, int64_t run, std::string name, std::string status) {
  gitea::Task t =
      testing::MakeTask(id, run, std::move(name), std::move(status), "main", "Fix the build");
  t.HeadSHA = kSHA;
  t.Event = "push";
  t.URL = "https://git.example/hound/app/actions/runs/" + std::to_string(run);
  t.CreatedAt = base::Time::FromUnix(1700000000);
  return t;
}

// A task that started at 1700000010 and was last updated `millis` later.
gitea::Task ran(gitea::Task t, int64_t millis) {
  // The start, Unix 1700000010, prints as 22:13:30Z. With millis 89500 the end prints as
  // 22:14:59.5 and the duration as 89.5; with 3600000 they are 23:13:30 and 3600.
  return testing::Ran(std::move(t), 1700000010, base::Millis(millis));
}

// Each test gets its own loopback forge and binary runner; SetUp stops the test at once if the
// forge is not listening.
struct JsonCliTest : testing::Test {
  void SetUp() override { ASSERT_TRUE(f.Running()); }
  RunResult run(const std::vector<std::string>& args, const std::string& token = "",
                const std::vector<std::string>& heavy = {}) {
    // The config is rewritten on every call. Successive run() calls in one test may therefore
    // differ in token and heavy repositories, and none inherits the last one's.
    rh.ConfigFor(f.URL(), token, heavy);
    return rh.Run(args);
  }
  FakeForge f;
  Runhound rh;
};

// Runs 13 and 12 each get two tasks. Run 12's are two builds, task 21 failed and task 22
// succeeded; only 22 appears, and the run is green. Run 13 lists build (task 24) before lint (task
// 23), with indexes 1 and 0, and stays "running" although lint failed.
TEST_F(JsonCliTest, RunsIsEveryRunNewestFirstWithItsJobs) {
  // The limit still counts tasks; a re-run's latest attempt is the job.
  f.On(kTasks + "4&page=1",
       {{.Body = testing::TaskListJSON({task(24, 13, "build", "running"),
                                        ran(task(23, 13, "lint", "failure"), 89500),
                                        ran(task(22, 12, "build", "success"), 3600000),
                                        ran(task(21, 12, "build", "failure"), 1000)})}});
  // The only route served is the tasks list at limit 4, so this also checks that --limit reaches
  // the query.
  const RunResult r = run({"runs", "app", "--limit", "4", "--json"});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  const json created = "2023-11-14T22:13:20Z";
  const json started = "2023-11-14T22:13:30Z";
  // The tasks route gives no run-level ID, status, conclusion or times, so these stay null while
  // the title, branch, commit and event come from the tasks.
  const json common = {{"id", nullptr},         {"status", nullptr},
                       {"conclusion", nullptr}, {"display_title", "Fix the build"},
                       {"head_branch", "main"}, {"head_sha", kSHA},
                       {"event", "push"},       {"created_at", nullptr},
                       {"started_at", nullptr}, {"completed_at", nullptr},
                       {"duration", nullptr}};
  json run13 = common, run12 = common;
  // The lint job's completed_at keeps the half second as a nanosecond fraction, and its duration
  // is 89.5 seconds, not rounded.
  run13.update({{"run_number", 13},
                {"verdict", "running"},
                {"html_url", "https://git.example/hound/app/actions/runs/13"},
                {"jobs",
                 {{{"index", 1},
                   {"id", nullptr},
                   {"task_id", 24},
                   {"name", "build"},
                   {"state", "running"},
                   {"status", "running"},
                   {"conclusion", nullptr},
                   {"html_url", nullptr},
                   {"created_at", created},
                   {"started_at", nullptr},
                   {"completed_at", nullptr},
                   {"duration", nullptr}},
                  {{"index", 0},
                   {"id", nullptr},
                   {"task_id", 23},
                   {"name", "lint"},
                   {"state", "failure"},
                   {"status", "failure"},
                   {"conclusion", nullptr},
                   {"html_url", nullptr},
                   {"created_at", created},
                   {"started_at", started},
                   {"completed_at", "2023-11-14T22:14:59.500000000Z"},
                   {"duration", 89.5}}}}});
  // Task 21 is absent: the later build attempt of the same run, task 22, replaces it, so the run's
  // one job is green.
  run12.update({{"run_number", 12},
                {"verdict", "green"},
                {"html_url", "https://git.example/hound/app/actions/runs/12"},
                {"jobs",
                 {{{"index", 0},
                   {"id", nullptr},
                   {"task_id", 22},
                   {"name", "build"},
                   {"state", "success"},
                   {"status", "success"},
                   {"conclusion", nullptr},
                   {"html_url", nullptr},
                   {"created_at", created},
                   {"started_at", started},
                   {"completed_at", "2023-11-14T23:13:30Z"},
                   {"duration", 3600}}}}});
  EXPECT_EQ(document(r), json::array({run13, run12}));
}

TEST_F(JsonCliTest, WaitWithTheRunRoutesGivesTheRunsOwnFields) {
  // Gitea 1.26 answers the run routes, so the run's own ID, status, conclusion and times fill
  // fields the task list leaves null.
  testing::ServeGitea(
      f, "hound", "app",
      {{{40, 7, "fix", {Done(81, "lint", "failure", 12), Done(82, "build", "success", 11)}}}},
      Gitea::k1_26);
  // A 1ms interval keeps the polling short; with the token, the authenticated routes are asked.
  const RunResult r = run({"wait", "app", "--json", "--interval", "1ms"}, "secret");
  // The text verdict still goes to standard error with --json. Status 2 marks a red run.
  EXPECT_EQ(r.Err, "runhound: run finished RED\n");
  EXPECT_EQ(r.Status, 2);
  const std::string page = f.URL() + "/hound/app/actions/runs/40";
  const json start = "2025-06-12T14:18:09Z", stop = "2025-06-12T14:23:58Z";
  // The index is the job's place in the run, 0 for job 81 and 1 for 82. The duration, 349, is
  // 14:18:09 to 14:23:58, 5 minutes 49 seconds.
  const auto job = [&](int64_t id, int64_t taskID, const std::string& name,
                       const std::string& conclusion) {
    return json{{"index", id - 81},         {"id", id},
                {"task_id", taskID},        {"name", name},
                {"state", conclusion},      {"status", "completed"},
                {"conclusion", conclusion}, {"html_url", page + "/jobs/" + std::to_string(id)},
                {"created_at", start},      {"started_at", start},
                {"completed_at", stop},     {"duration", 349}};
  };
  // "commit" is null because no --commit was given; the run's created_at is null while its start
  // and end are the scripted times.
  const json want = {
      {"verdict", "red"},
      {"repository", "app"},
      {"commit", nullptr},
      {"runs",
       {{{"id", 40},
         {"run_number", 7},
         {"status", "completed"},
         {"conclusion", "failure"},
         {"verdict", "red"},
         {"display_title", "fix"},
         {"head_branch", "main"},
         {"head_sha", kSHA},
         {"event", "push"},
         {"html_url", page},
         {"created_at", nullptr},
         {"started_at", start},
         {"completed_at", stop},
         {"duration", 349},
         {"jobs", {job(81, 12, "lint", "failure"), job(82, 11, "build", "success")}}}}}};
  EXPECT_EQ(document(r), want);
}

TEST_F(JsonCliTest, EveryDocumentKeepsItsKeys) {
  // Changing a document's keys is a deliberate act: this table says which.
  f.On(kTasks + "10&page=1", {{.Body = testing::TaskListJSON({task(5, 3, "build", "running")})}});
  f.On(kReleases,
       {{.Body = testing::ReleasesJSON({{"v1",
                                         "One",
                                         base::Time::FromUnix(1700000000),
                                         {{"app.tgz", 1536, "https://git.example/app.tgz"}}}})}});
  // The fixture's forge serves only the limit-10 tasks route, so runs must use its default limit.
  const json runs = document(run({"runs", "app", "--json"}));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(keysOf(runs[0]), kRunKeys);
  ASSERT_EQ(runs[0]["jobs"].size(), 1u);
  EXPECT_EQ(keysOf(runs[0]["jobs"][0]), kJobKeys);

  const json release = document(run({"release", "app", "--json"}));
  EXPECT_EQ(keysOf(release), kReleaseKeys);
  ASSERT_EQ(release["assets"].size(), 1u);
  EXPECT_EQ(keysOf(release["assets"][0]), kAssetKeys);

  // A maximum of 0 with one running task is busy at once, and a 0 timeout ends with status 3. The
  // document is still printed, so its keys can be checked.
  const RunResult quiet =
      run({"wait-quiet", "--json", "--max-active", "0", "--timeout", "0"}, "", {"app"});
  EXPECT_EQ(quiet.Status, 3);
  const json busy = document(quiet);
  EXPECT_EQ(keysOf(busy), kQuietKeys);
  ASSERT_EQ(busy["jobs"].size(), 1u);
  EXPECT_EQ(keysOf(busy["jobs"][0]), kQuietJobKeys);

  // Wait needs the scripted Gitea rather than single routes, so each form gets a fresh forge. The
  // runner is pointed at it directly, not through run().
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "--commit" : "newest run");
    FakeForge g;
    testing::ServeGitea(g, "hound", "app", {{{40, 7, "fix", {Done(81, "lint", "success", 12)}}}},
                        Gitea::k1_27);
    rh.ConfigFor(g.URL(), "secret");
    std::vector<std::string> args = {"wait", "app", "--json"};
    // With --commit the command takes the commit path, which must produce the same keys as waiting
    // for the newest run.
    if (commit) args.insert(args.end(), {"--commit", kSHA});
    const json wait = document(rh.Run(args));
    EXPECT_EQ(keysOf(wait), kWaitKeys);
    ASSERT_EQ(wait["runs"].size(), 1u);
    EXPECT_EQ(keysOf(wait["runs"][0]), kRunKeys);
    ASSERT_EQ(wait["runs"][0]["jobs"].size(), 1u);
    EXPECT_EQ(keysOf(wait["runs"][0]["jobs"][0]), kJobKeys);
  }
}

TEST_F(JsonCliTest, HostileTextComesOutAsValidJSONWithTheExactCharacters) {
  // Quotes, a backslash, CR and LF, an escape sequence, BEL, tab, DEL, two C1 controls and the two
  // Unicode separators, then ordinary non-ASCII letters. The same text goes into every string
  // field a run or a release prints.
  const std::string hostile =
      "a \"quoted\" \\ name\r\n13     fake\x1b[2J\x07\t\x7f\u0085\u009b\u2028\u2029 "
      "\u00e9\U0001F600";
  gitea::Task t = task(5, 3, hostile, "success");
  t.HeadBranch = hostile;
  t.DisplayTitle = hostile;
  f.On(kTasks + "10&page=1", {{.Body = testing::TaskListJSON({t})}});
  f.On(kReleases,
       {{.Body = testing::ReleasesJSON(
             {{hostile, hostile, base::Time::FromUnix(1700000000), {{hostile, 0, hostile}}}})}});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"runs", "app", "--json"},
        std::vector<std::string>{"release", "app", "--json"}}) {
    SCOPED_TRACE(args[0]);
    // The same string must round-trip through both commands' documents.
    const RunResult r = run(args);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
    // No control character, DEL, C1 control or separator reaches the
    // terminal raw: all are escaped.
    for (const std::string raw :
         {"\r", "\x1b", "\x07", "\t", "\x7f", "\u0085", "\u009b", "\u2028", "\u2029"}) {
      // A raw newline cannot be looked for here, since the document ends in one; document()
      // enforces that instead, by demanding a single line.
      EXPECT_EQ(r.Out.find(raw), std::string::npos) << testing::PrintToString(raw);
    }
    EXPECT_NE(r.Out.find("\u00e9\U0001F600"), std::string::npos);  // other UTF-8 stays raw
    const json doc = document(r);
    ASSERT_FALSE(doc.is_discarded()) << r.Out;
    if (args[0] == "runs") {
      ASSERT_EQ(doc.size(), 1u);
      // Parsing the escaped output must give back the exact original characters, not a sanitised
      // copy.
      EXPECT_EQ(doc[0]["display_title"], hostile);
      EXPECT_EQ(doc[0]["head_branch"], hostile);
      EXPECT_EQ(doc[0]["jobs"][0]["name"], hostile);
    } else {
      EXPECT_EQ(doc["tag_name"], hostile);
      EXPECT_EQ(doc["name"], hostile);
      EXPECT_EQ(doc["assets"][0]["name"], hostile);
      EXPECT_EQ(doc["assets"][0]["browser_download_url"], hostile);
      // A zero size stays the number 0 and does not become null.
      EXPECT_EQ(doc["assets"][0]["size"], 0);
    }
  }
}

// Fields the server omitted come out as null, never as an empty string or zero. Every key of
// kRunKeys and kJobKeys is still present.
TEST_F(JsonCliTest, WhatTheServerLeftOutIsNull) {
  // A task and a release with nothing but their names and numbers.
  f.On(kTasks + "10&page=1",
       {{.Body =
             R"({"workflow_runs":[{"id":5,"name":"build","run_number":3,"status":"success"}]})"}});
  f.On(kReleases, {{.Body = R"([{"tag_name":"v1","assets":[{"name":"a","size":7}]}])"}});
  const json runs = document(run({"runs", "app", "--json"}));
  const json wantRun = {{"id", nullptr},
                        {"run_number", 3},
                        {"status", nullptr},
                        {"conclusion", nullptr},
                        {"verdict", "green"},
                        {"display_title", nullptr},
                        {"head_branch", nullptr},
                        {"head_sha", nullptr},
                        {"event", nullptr},
                        {"html_url", nullptr},
                        {"created_at", nullptr},
                        {"started_at", nullptr},
                        {"completed_at", nullptr},
                        {"duration", nullptr},
                        {"jobs",
                         {{{"index", 0},
                           {"id", nullptr},
                           {"task_id", 5},
                           {"name", "build"},
                           {"state", "success"},
                           {"status", "success"},
                           {"conclusion", nullptr},
                           {"html_url", nullptr},
                           {"created_at", nullptr},
                           {"started_at", nullptr},
                           {"completed_at", nullptr},
                           {"duration", nullptr}}}}};
  EXPECT_EQ(runs, json::array({wantRun}));
  const json release = document(run({"release", "app", "--json"}));
  // The absent release name, publication time and download address are null; the asset's size, 7,
  // is kept.
  EXPECT_EQ(release,
            (json{{"tag_name", "v1"},
                  {"name", nullptr},
                  {"published_at", nullptr},
                  {"assets", {{{"name", "a"}, {"size", 7}, {"browser_download_url", nullptr}}}}}));
}

struct Caller {
  Gitea Version;
  std::string Token;
};

TEST(JsonCli, WaitAtEveryVersionJudgesAsTheTextDoes) {
  // The first moment has lint running and the second has it failed, so the wait must poll at least
  // twice before turning red.
  const Moments moments = {
      {{40, 7, "fix", {Running(81, "lint", 12), Done(82, "build", "success", 11)}}},
      {{40, 7, "fix", {Done(81, "lint", "failure", 12), Done(82, "build", "success", 11)}}}};
  for (Gitea v : {Gitea::k1_23, Gitea::k1_24, Gitea::k1_25OwnerOnly, Gitea::k1_25, Gitea::k1_26,
                  Gitea::k1_27}) {
    for (const std::string token : {"", "secret"}) {
      SCOPED_TRACE(testing::GiteaVersionText(v) + (token.empty() ? ", anonymous" : ", token") +
                   (v == Gitea::k1_25OwnerOnly ? " (not the owner)" : ""));
      RunResult text, doc;
      // Each form gets a fresh forge and runner, so both replay the moments from the start and
      // their standard error and status can be compared.
      for (RunResult* r : {&text, &doc}) {
        FakeForge f;
        testing::ServeGitea(f, "hound", "app", moments, v);
        Runhound rh;
        rh.ConfigFor(f.URL(), token);
        std::vector<std::string> args = {"wait", "app", "--interval", "1ms"};
        if (r == &doc) args.push_back("--json");
        *r = rh.Run(args);
      }
      EXPECT_EQ(doc.Err, text.Err);
      EXPECT_EQ(doc.Status, text.Status);
      // Status 2 at every version and token, including the 1.25 caller whose token does not own
      // the repository.
      EXPECT_EQ(doc.Status, 2);
      const json d = document(doc);
      EXPECT_EQ(d["verdict"], "red");
      ASSERT_EQ(d["runs"].size(), 1u);
      const json& r = d["runs"][0];
      EXPECT_EQ(r["run_number"], 7);
      EXPECT_EQ(r["verdict"], "red");
      EXPECT_EQ(r["head_sha"], kSHA);
      // The run's ID only where the run routes answered.
      EXPECT_TRUE(r["id"].is_null() || r["id"] == 40) << r["id"];
      ASSERT_EQ(r["jobs"].size(), 2u);
      EXPECT_EQ(r["jobs"][0]["name"], "lint");
      EXPECT_EQ(r["jobs"][0]["state"], "failure");
      // The task ID is the last argument given to Done(), 12 for lint.
      EXPECT_EQ(r["jobs"][0]["task_id"], 12);
      EXPECT_EQ(r["jobs"][1]["name"], "build");
      EXPECT_EQ(r["jobs"][1]["state"], "success");
    }
  }
}

TEST(JsonCli, RunsNamesTheRunIDWhereTheTaskAddressHoldsIt) {
  // From 1.26 a task's address ends in its run's ID, before in its number.
  const Moments moments = {{{40, 7, "fix", {Done(81, "build", "success", 11)}}}};
  for (Gitea v : {Gitea::k1_23, Gitea::k1_25, Gitea::k1_26, Gitea::k1_27}) {
    SCOPED_TRACE(testing::GiteaVersionText(v));
    FakeForge f;
    testing::ServeGitea(f, "hound", "app", moments, v);
    Runhound rh;
    rh.ConfigFor(f.URL());
    const RunResult r = rh.Run({"runs", "app", "--json"});
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Status, 0);
    const json d = document(r);
    ASSERT_EQ(d.size(), 1u);
    // At 1.26 and 1.27 the run gets ID 40 and an address ending in 40. Before that, the ID is null
    // and the address ends in the run number, 7.
    const bool byID = v == Gitea::k1_26 || v == Gitea::k1_27;
    EXPECT_EQ(d[0]["id"], byID ? json(40) : json(nullptr));
    EXPECT_EQ(d[0]["run_number"], 7);
    EXPECT_EQ(d[0]["html_url"], f.URL() + "/hound/app/actions/runs/" + (byID ? "40" : "7"));
  }
}

TEST(JsonCli, VerdictsAndStatusesAreThoseOfTheTextForms) {
  struct Case {
    std::string Name;
    Moments Served;
    std::vector<std::string> Args;
    std::string Verdict;
    int Status;
    size_t Runs;
  };
  const GiteaRun green{40, 7, "fix", {Done(81, "build", "success", 11)}};
  const GiteaRun running{40, 7, "fix", {Running(81, "build", 11)}};
  // Timeout and no run both exit with status 3; they differ in the verdict and in how many runs
  // the document holds. The commit green case passes the first 7 characters of kSHA.
  const Case cases[] = {
      {"green", {{green}}, {"wait", "app"}, "green", 0, 1},
      {"timeout", {{running}}, {"wait", "app", "--timeout", "0"}, "timeout", 3, 1},
      {"commit green", {{green}}, {"wait", "app", "--commit", kSHA.substr(0, 7)}, "green", 0, 1},
      {"commit timeout",
       {{running}},
       {"wait", "app", "--commit", kSHA, "--timeout", "0"},
       "timeout",
       3,
       1},
      {"no run of the commit",
       {{green}},
       {"wait", "app", "--commit", "0123456789abcdef", "--timeout", "0"},
       "no-run",
       3,
       0},
  };
  for (const Case& c : cases) {
    for (const std::string token : {"", "secret"}) {
      SCOPED_TRACE(c.Name + (token.empty() ? ", anonymous" : ", token"));
      RunResult text, doc;
      for (RunResult* r : {&text, &doc}) {
        FakeForge f;
        testing::ServeGitea(f, "hound", "app", c.Served, Gitea::k1_26);
        Runhound rh;
        rh.ConfigFor(f.URL(), token);
        std::vector<std::string> args = c.Args;
        if (r == &doc) args.push_back("--json");
        *r = rh.Run(args);
      }
      EXPECT_EQ(doc.Err, text.Err);
      EXPECT_EQ(doc.Status, c.Status);
      EXPECT_EQ(text.Status, c.Status);
      const json d = document(doc);
      EXPECT_EQ(d["verdict"], c.Verdict);
      EXPECT_EQ(d["runs"].size(), c.Runs);
      if (c.Verdict == "timeout") {
        // Gitea writes the end of what has not ended as the Unix epoch.
        const json& r = d["runs"][0];
        // Inside a timeout document the run itself is "running", and its end and duration are null
        // rather than a time derived from the epoch.
        EXPECT_EQ(r["verdict"], "running");
        EXPECT_TRUE(r["completed_at"].is_null()) << r["completed_at"];
        EXPECT_TRUE(r["duration"].is_null()) << r["duration"];
        EXPECT_EQ(r["jobs"][0]["state"], "running");
        EXPECT_TRUE(r["jobs"][0]["completed_at"].is_null()) << r["jobs"][0]["completed_at"];
        EXPECT_TRUE(r["jobs"][0]["duration"].is_null()) << r["jobs"][0]["duration"];
      }
      // Only cases shaped "wait app --commit X …" pass a commit, and X sits at Args[3].
      const bool commit = c.Args.size() > 2 && c.Args[2] == "--commit";
      // The commit is echoed as given, so the 7-character prefix stays 7 characters.
      EXPECT_EQ(d["commit"], commit ? json(c.Args[3]) : json(nullptr));
    }
  }
}

TEST_F(JsonCliTest, WaitQuietCountsTheLastPollsJobs) {
  // Two tasks are active (waiting and running); the succeeded one is not counted. They are listed
  // newest first.
  f.On(kTasks + "10&page=1", {{.Body = testing::TaskListJSON({task(6, 4, "lint", "waiting"),
                                                              task(5, 3, "build", "running"),
                                                              task(4, 2, "old", "success")})}});
  struct Case {
    std::string MaxActive;
    bool Quiet;
    int Status;
    std::string Err;
  };
  // With a maximum of 2 the two active jobs are quiet, status 0. With 1 they are too many: a 0
  // timeout gives status 3, and standard error names both jobs.
  const Case cases[] = {
      {"2", true, 0, ""},
      {"1", false, 3,
       "runhound: 2 active builds (max 1): app#4(waiting) app#3(running)\n"
       "runhound: timeout — runner still busy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.MaxActive);
    const RunResult r =
        run({"wait-quiet", "--json", "--max-active", c.MaxActive, "--timeout", "0"}, "", {"app"});
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Status, c.Status);
    // "active" is 2 in both cases, and max_active is echoed as a number. Each run has one task, so
    // each job's index is 0 and its ID null.
    const json want = {{"quiet", c.Quiet},
                       {"active", 2},
                       {"max_active", std::stoi(c.MaxActive)},
                       {"jobs",
                        {{{"repository", "app"},
                          {"run_number", 4},
                          {"index", 0},
                          {"name", "lint"},
                          {"state", "waiting"},
                          {"id", nullptr},
                          {"task_id", 6}},
                         {{"repository", "app"},
                          {"run_number", 3},
                          {"index", 0},
                          {"name", "build"},
                          {"state", "running"},
                          {"id", nullptr},
                          {"task_id", 5}}}}};
    EXPECT_EQ(document(r), want);
  }
  // No heavy repository: quiet at once, nothing counted.
  const RunResult none = run({"wait-quiet", "--json"});
  // The exact bytes fix the compact form and the key order. The maximum defaults to 1 when not
  // given.
  EXPECT_EQ(none.Out, "{\"quiet\":true,\"active\":0,\"max_active\":1,\"jobs\":[]}\n");
  EXPECT_EQ(none.Err, "");
  EXPECT_EQ(none.Status, 0);
}

// The job list gives the active jobs alone: each one's index is its place
// among its run's jobs, as log --job counts them.
TEST_F(JsonCliTest, WaitQuietGivesEachJobItsIndexInItsRun) {
  // Lint is done, test is running and build is queued. Only the last two are active, and they keep
  // their indexes 1 and 2 in the run.
  testing::ServeGitea(f, "hound", "app",
                      {{{40,
                         7,
                         "fix",
                         {Done(81, "lint", "success", 11), testing::Running(82, "test", 12),
                          testing::Queued(83, "build")}}}},
                      Gitea::k1_26);
  const RunResult r =
      run({"wait-quiet", "--json", "--max-active", "5", "--timeout", "0"}, "secret", {"app"});
  EXPECT_EQ(r.Status, 0);
  const json doc = document(r);
  ASSERT_EQ(doc["jobs"].size(), 2u) << doc;
  // Build comes before test in the list, and each keeps its own index rather than its place in
  // this list.
  EXPECT_EQ(doc["jobs"][0]["name"], "build");
  EXPECT_EQ(doc["jobs"][0]["index"], 2);
  EXPECT_EQ(doc["jobs"][1]["name"], "test");
  EXPECT_EQ(doc["jobs"][1]["index"], 1);
}

TEST_F(JsonCliTest, NothingFoundFailuresAndOptionErrors) {
  // Both limits get an empty task list, so no case depends on which limit a command asks.
  for (const std::string limit : {"10", "30"}) {
    f.On(kTasks + limit + "&page=1", {{.Body = R"({"workflow_runs":[]})"}});
  }
  f.On(kReleases, {{.Body = "[]"}});
  const std::string releaseUsage = "Usage of release:\n  -json\n    \tprint the result as JSON\n";
  const std::string runsUsage =
      "Usage of runs:\n  -json\n    \tprint the result as JSON\n  -limit int\n"
      "    \tmax jobs to list (default 10)\n";
  struct Case {
    std::vector<std::string> Args;
    std::string Out;
    std::string Err;
    int Status;
  };
  // Nothing found prints "[]" for runs and "null" for a release. An explicit false value brings
  // back the text form. A bad boolean gets the flag error plus the usage text and status 2; a
  // missing argument or a missing repository gets status 1.
  const Case cases[] = {
      {{"runs", "app", "--json"}, "[]\n", "", 0},
      {{"release", "app", "--json"}, "null\n", "", 0},
      {{"release", "-json=true", "app"}, "null\n", "", 0},
      {{"release", "app", "--json=false"}, "no releases\n", "", 0},
      // The release command's other words stay literal: -h is a tag.
      {{"release", "app", "-h"}, "no releases\n", "", 0},
      {{"release", "--json"}, "", "runhound: release needs: runhound release <repo> [<tag>]\n", 1},
      {{"release", "app", "--json=maybe"},
       "",
       "invalid boolean value \"maybe\" for -json: parse error\n" + releaseUsage,
       2},
      {{"runs", "app", "--json=1"},
       "",
       "invalid boolean value \"1\" for -json: parse error\n" + runsUsage,
       2},
      {{"runs", "gone", "--json"},
       "",
       "runhound: not found (private repo without token in the config?)\n",
       1},
      {{"wait", "app", "--json"}, "", "runhound: repo has no Actions runs\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    // All cases share the fixture's forge and are run without a token.
    const RunResult r = run(c.Args);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Status, c.Status);
  }
}

}  // namespace
