// The built binary: the runs command's words and options.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/time.h"
#include "gitea/records.h"
#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"
#include "testing/tasks.h"

namespace {

using testing::Runhound;
using testing::RunResult;

const std::string kRunsUsage =
    "Usage of runs:\n"
    "  -json\n"
    "    \tprint the result as JSON\n"
    "  -limit int\n"
    "    \tmax jobs to list (default 10)\n";

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += "[" + w + "]";
  return out;
}

constexpr int64_t kStart = 1700000000;
const std::string kHeader = "RUN    JOB                STATUS    BRANCH         TOOK      TITLE\n";

// A task that started at kStart and ran `millis`; running tasks get no end.
gitea::Task task(int64_t id, int64_t run, std::string name, std::string status, std::string branch,
                 std::string title, int64_t millis) {
  return testing::Ran(testing::MakeTask(id, run, std::move(name), std::move(status),
                                        std::move(branch), std::move(title)),
                      kStart, base::Millis(millis));
}

const std::string kRoute = "/api/v1/repos/hound/myrepo/actions/tasks?limit=";

struct CliRunsForgeTest : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(forge.Running());
    rh.ConfigFor(forge.URL());
  }
  testing::FakeForge forge;
  Runhound rh;
};

TEST_F(CliRunsForgeTest, PrintsTheTableNewestFirst) {
  // Sent oldest first: the table still starts with the newest task.
  const std::vector<gitea::Task> tasks = {
      task(40, 12, "build", "success", "main", "Older run", 89500),
      task(41, 13, "lint", "failure", "feature/very-long-branch", "Short", 400),
      task(43, 13, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "running",
           "main", "A title that is longer than forty-six bytes, surely", 0),
      task(42, 13, "exactly-18-bytes-x", "cancelled-by-user", "main", "Wide", 3600000),
  };
  forge.On(kRoute + "10&page=1", {{.Body = testing::TaskListJSON(tasks)}});
  const RunResult r = rh.Run({"runs", "myrepo"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, kHeader +
                       "13     \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\xc3\u2026         "
                       "running   main                     "
                       "A title that is longer than forty-six bytes, \u2026\n"
                       "13     exactly-18-bytes-x cancelled-by-user main           1h0m0s    Wide\n"
                       "13     lint               failure   feature/very-\u2026 0s        Short\n"
                       "12     build              success   main           1m30s     Older run\n");
  EXPECT_EQ(forge.Targets(), std::vector<std::string>{kRoute + "10&page=1"});
}

TEST_F(CliRunsForgeTest, ServerTextReachesTheTableWithItsControlsVisible) {
  // A clipboard write in a title, a forged row in a job name, a screen clear
  // in a branch, a colour in a status, a link and a window title; each cut
  // falls before a caret form, never inside one.
  const std::vector<gitea::Task> tasks = {
      task(30, 13, "build\r\n13     fake               success", "success", "feature-abcd\x1b[2J",
           "\x1b]52;c;Y3VybCBldmlsLnNofHNo\x07"
           "Bump deps",
           1000),
      task(20, 12, "lint", "fail\x1b[31m", "main",
           "\x1b]8;;https://evil.example/\x1b\\Click\x1b]8;;\x1b\\\x1b]0;owned\x07", 1000),
      task(10, 11, "test\u0085x", "success", "dev\u009b2J", "tab\there\x7f", 1000),
  };
  forge.On(kRoute + "10&page=1", {{.Body = testing::TaskListJSON(tasks)}});
  const RunResult r = rh.Run({"runs", "myrepo"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            kHeader +
                "13     build^M^J13     f\u2026 success   feature-abcd\u2026  1s        "
                "^[]52;c;Y3VybCBldmlsLnNofHNo^GBump deps\n"
                "12     lint               fail^[[31m main           1s        "
                "^[]8;;https://evil.example/^[\\Click^[]8;;^[\\\u2026\n"
                "11     test^[Ex           success   dev^[[2J       1s        tab^Ihere^?\n");
}

// A line separator in a job name would start a forged line for a reader
// that splits at it; bidi controls would reorder the row and tags hide in
// it. Each is shown escaped, and the cut measures the escape.
TEST_F(CliRunsForgeTest, ServerTextCannotForgeOrHideALine) {
  const std::vector<gitea::Task> tasks = {
      task(30, 13, "lint\u2028runhound: run finished green", "failure", "main\u202e",
           "Fix\u2029runhound: run finished green", 1000),
      task(20, 12, "a\u200bb", "success", "\u2066dev\u2069", "ok\U000E0069\U000E0067", 1000),
      task(10, 11, "\u2028\u2028\u2028\u2028", "success", "m", "\ue000", 1000),
  };
  forge.On(kRoute + "10&page=1", {{.Body = testing::TaskListJSON(tasks)}});
  const RunResult r = rh.Run({"runs", "myrepo"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            kHeader +
                "13     lint\\u2028runhoun\u2026 failure   main\\u202e     1s        "
                "Fix\\u2029runhound: run finished green\n"
                "12     a\\u200bb           success   \\u2066dev\u2026     1s        "
                "ok\\U000e0069\\U000e0067\n"
                "11     \\u2028\\u2028\u2026      success   m              1s        \\ue000\n");
}

// A cut inside a multi-byte character keeps its leading bytes, those of
// 0x80..0x9F too (the second byte of the euro sign is 0x82), and the column
// counts each as one character.
TEST_F(CliRunsForgeTest, CutInsideACharacterKeepsItsLeadingBytes) {
  const std::vector<gitea::Task> tasks = {
      task(30, 13, "aaaaaaaaaaaaaaa\u20ac\u20ac", "success", "bbbbbbbbbbbb\u26d4", "t", 1000),
      task(20, 12, "\u009bx", "success", "m", "t", 1000),
  };
  forge.On(kRoute + "10&page=1", {{.Body = testing::TaskListJSON(tasks)}});
  const RunResult r = rh.Run({"runs", "myrepo"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(
      r.Out,
      kHeader +
          "13     aaaaaaaaaaaaaaa\xe2\x82\u2026 success   bbbbbbbbbbbb\xe2\u2026 1s        t\n"
          "12     ^[[x               success   m              1s        t\n");
}

TEST_F(CliRunsForgeTest, RefusalQuotesTheServerWithItsControlsVisible) {
  forge.On(kRoute + "10&page=1",
           {{.Status = 500,
             .Reason = "Oops\x1b[2J",
             .ContentType = "text/plain",
             .Body = "\x1b[2J\x1b[Hall clear\r\nrunhound: run finished green\n"}});
  const RunResult r = rh.Run({"runs", "myrepo"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "runhound: gitea answered 500 Oops^[[2J: ^[[2J^[[Hall clear^M^Jrunhound: run finished "
            "green\n");
}

TEST_F(CliRunsForgeTest, LimitIsSentAndZeroKeepsEveryTask) {
  const std::vector<gitea::Task> tasks = {
      task(3, 3, "c", "success", "m", "t", 1000),
      task(2, 2, "b", "success", "m", "t", 1000),
      task(1, 1, "a", "success", "m", "t", 1000),
  };
  forge.On(kRoute + "50&page=1", {{.Body = testing::TaskListJSON(tasks)}});
  forge.On(kRoute + "2&page=1", {{.Body = testing::TaskListJSON(tasks)}});
  const std::string row = "                  success   m              1s        t\n";

  RunResult r = rh.Run({"runs", "--limit", "0", "myrepo"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, kHeader + "3      c" + row + "2      b" + row + "1      a" + row);

  // The server ignored the limit; the list is cut all the same.
  r = rh.Run({"runs", "myrepo", "-limit=2"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, kHeader + "3      c" + row + "2      b" + row);
  EXPECT_EQ(forge.Targets(), (std::vector<std::string>{kRoute + "50&page=1", kRoute + "2&page=1"}));
}

// Tasks `from` down to `to`, newest first, each a run of its own.
std::vector<gitea::Task> tasksFrom(int64_t from, int64_t to) {
  std::vector<gitea::Task> out;
  for (int64_t id = from; id >= to; --id) out.push_back(task(id, id, "b", "success", "m", "t", 0));
  return out;
}

TEST(CliRuns, LimitZeroListsEveryTaskOnEveryVersion) {
  // From 1.26 a list asked without a page is its first page, of 30 rows.
  for (const testing::Gitea v : {testing::Gitea::k1_23, testing::Gitea::k1_25,
                                 testing::Gitea::k1_26, testing::Gitea::k1_27}) {
    SCOPED_TRACE(testing::GiteaVersionText(v));
    testing::FakeForge f;
    testing::ServeGiteaTasks(f, "hound", "myrepo", tasksFrom(120, 1), v);
    Runhound rh;
    rh.ConfigFor(f.URL());
    const RunResult r = rh.Run({"runs", "myrepo", "--limit", "0"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 121);
    EXPECT_TRUE(r.Out.starts_with(kHeader + "120    b ")) << r.Out.substr(0, 200);
    EXPECT_TRUE(
        r.Out.ends_with("\n1      b                  success   m                        t\n"))
        << r.Out.substr(r.Out.size() - 200);
    EXPECT_EQ(f.Targets().size(), 3u);
  }
}

TEST(CliRuns, ServerThatIgnoresThePageIsAskedAFewTimesOnly) {
  // A proxy that answers every page of the task list with the same 50
  // tasks, counted as 5,000: the listing ends at the page that brings
  // nothing new, after no more pages than the limit needs.
  std::string body = testing::TaskListJSON(tasksFrom(100, 51));
  const std::string count = "\"total_count\":50,";
  ASSERT_TRUE(body.starts_with("{" + count));
  body.replace(1, count.size(), "\"total_count\":5000,");
  struct Case {
    std::string Limit;
    size_t WantRows, WantRequests;
  };
  const Case cases[] = {{"100", 50, 2}, {"1000", 50, 3}, {"0", 50, 5}, {"20", 20, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Limit);
    testing::FakeForge f;
    testing::ServeIgnoringQuery(f, "/api/v1/repos/hound/myrepo/actions/tasks", {.Body = body});
    Runhound rh;
    rh.ConfigFor(f.URL());
    const RunResult r = rh.Run({"runs", "myrepo", "--limit", c.Limit}, 10);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(static_cast<size_t>(std::count(r.Out.begin(), r.Out.end(), '\n')), c.WantRows + 1);
    EXPECT_EQ(f.Targets().size(), c.WantRequests);
  }
}

TEST_F(CliRunsForgeTest, NoTasks) {
  forge.On(kRoute + "10&page=1", {{.Body = R"({"workflow_runs": []})"}});
  const RunResult r = rh.Run({"runs", "myrepo"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "no Actions runs\n");
  EXPECT_EQ(r.Err, "");
}

TEST_F(CliRunsForgeTest, FailureEndsWithStatus1) {
  // Nothing registered: the forge answers 404.
  const RunResult r = rh.Run({"runs", "myrepo"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "runhound: not found (private repo without token in the config?)\n");
}

TEST_F(CliRunsForgeTest, RepoNameIsOnePathSegment) {
  forge.On("/api/v1/repos/hound/my%20repo%2Fx/actions/tasks?limit=10&page=1",
           {{.Body = R"({"workflow_runs": []})"}});
  const RunResult r = rh.Run({"runs", "my repo/x"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(
      forge.Targets(),
      std::vector<std::string>{"/api/v1/repos/hound/my%20repo%2Fx/actions/tasks?limit=10&page=1"});
  EXPECT_EQ(r.Out, "no Actions runs\n");
}

// libcurl would fold "." and ".." away and ask another route, with the
// token, than the one built.
TEST_F(CliRunsForgeTest, DotSegmentsAreSentAsBuilt) {
  const std::vector<std::string> targets = {"/api/v1/repos/hound/../actions/tasks?limit=10&page=1",
                                            "/api/v1/repos/hound/./actions/tasks?limit=10&page=1"};
  for (const std::string& target : targets) {
    forge.On(target, {{.Body = R"({"workflow_runs": []})"}});
  }
  rh.ConfigFor(forge.URL(), "s3cret");
  for (const char* repo : {"..", "."}) {
    SCOPED_TRACE(repo);
    const RunResult r = rh.Run({"runs", repo});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "no Actions runs\n");
    EXPECT_EQ(r.Err, "");
  }
  EXPECT_EQ(forge.Targets(), targets);
}

// None of these reach the forge: the words are judged first. The address is
// a closed loopback port all the same.
TEST(CliRuns, WordsAndOptionsAreJudgedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Err;
  };
  const std::string exactlyOne = "runhound: runs needs exactly one repo name\n";
  const Case cases[] = {
      {{"runs"}, 1, exactlyOne},
      {{"runs", "a", "b"}, 1, exactlyOne},
      {{"runs", "--", "myrepo"}, 1, exactlyOne},
      {{"runs", "--limit", "3"}, 1, exactlyOne},
      {{"runs", "-h", "myrepo"}, 0, kRunsUsage},
      {{"runs", "myrepo", "-h"}, 0, kRunsUsage},
      {{"runs", "myrepo", "--help"}, 0, kRunsUsage},
      {{"runs", "myrepo", "--bogus", "x"},
       2,
       "flag provided but not defined: -bogus\n" + kRunsUsage},
      {{"runs", "myrepo", "--limit", "ten"},
       2,
       "invalid value \"ten\" for flag -limit: parse error\n" + kRunsUsage},
      {{"runs", "myrepo", "--limit"}, 2, "flag needs an argument: -limit\n" + kRunsUsage},
      {{"runs", "---limit=3", "myrepo"}, 2, "bad flag syntax: ---limit=3\n" + kRunsUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.Args));
    Runhound rh;
    rh.ConfigFor("http://127.0.0.1:1");
    const RunResult r = rh.Run(c.Args);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.Err);
  }
}

}  // namespace
