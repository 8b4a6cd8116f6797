// The log command's HTTP sources and messages: the built binary against the
// test forge. The log store over ssh has its own test (log_store_test.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "base/format.h"
#include "gitea/client.h"
#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/tasks.h"

namespace {

using testing::Runhound;
using testing::RunResult;
using testing::Sorted;
using testing::SortedFirst;
using testing::ScratchDir;

constexpr const char* kTasks = "/api/v1/repos/hound/app/actions/tasks?limit=50&page=1";
// The log reads up to 100 tasks and asks their second page beside the first.
constexpr const char* kTasks2 = "/api/v1/repos/hound/app/actions/tasks?limit=50&page=2";
// The version goes out with the task list: it tells where the run's ID is
// found. This forge has no version route, so with a token the run list is
// asked for the run's ID, and the run's jobs for the job IDs of the API
// route (serveRun7 gives them; without, they answer 404 as Gitea before
// 1.25 does, and the API route is not asked).
constexpr const char* kVersion = "/api/v1/version";
constexpr const char* kRuns = "/api/v1/repos/hound/app/actions/runs?limit=50&page=1";
constexpr const char* kJobs = "/api/v1/repos/hound/app/actions/runs/40/jobs?limit=50&page=1";

gitea::Task task(int64_t id, int64_t run) {
  return testing::MakeTask(id, run, "build-" + std::to_string(id), "success");
}

testing::Answer log(std::string body, std::string disposition = "") {
  testing::Answer a;
  a.ContentType = "text/plain; charset=utf-8";
  a.Body = std::move(body);
  if (!disposition.empty()) a.Headers.push_back({"Content-Disposition", disposition});
  return a;
}

testing::Answer refusal(int status) {
  testing::Answer a = log("refused");
  a.Status = status;
  return a;
}

// Run 7 as ID 40 in the run routes, its jobs with their tasks' IDs.
void serveRun7(testing::FakeForge& f, const std::vector<gitea::Task>& tasks) {
  f.On(kRuns, {{.Body = testing::RunListJSON(40, 7)}});
  f.On(kJobs, {{.Body = testing::RunJobsJSON(40, 7, tasks)}});
}

struct LogCommandTest : testing::Test {
  void SetUp() override {
    // Run 7 has three jobs, tasks 70, 71 and 75; run 8 has one.
    const std::vector<gitea::Task> tasks = {task(80, 8), task(75, 7), task(71, 7), task(70, 7),
                                            task(60, 6)};
    forge.On(kTasks, {{.Body = testing::TaskListJSON(tasks)}});
    serveRun7(forge, tasks);
  }
  testing::FakeForge forge;
  Runhound rh;
};

TEST_F(LogCommandTest, WithATokenTheAPIRouteComesFirst) {
  rh.ConfigFor(forge.URL(), "secret");
  forge.On("/api/v1/repos/hound/app/actions/jobs/70/logs", {log("\n\napi log\r\n\n\n")});
  const RunResult r = rh.Run({"log", "app", "7"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "\n\napi log\r\n\n\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(SortedFirst(forge.Targets(), 3),
            SortedFirst({kTasks, kTasks2, kVersion, kRuns, kJobs,
                         "/api/v1/repos/hound/app/actions/jobs/70/logs"},
                        3));
  EXPECT_EQ(forge.Requests().at(5).Header("Authorization"), "token secret");
}

TEST_F(LogCommandTest, WithoutAJobIDTheAPIRouteIsNotAsked) {
  // Where the run routes do not answer (Gitea before 1.25, or 1.25 to a
  // token not the owner's), no job ID is known; no Gitea keys the API log
  // route by the task ID.
  testing::FakeForge f;
  f.On(kTasks, {{.Body = testing::TaskListJSON({task(71, 7), task(70, 7)})}});
  f.On("/api/v1/repos/hound/app/actions/jobs/70/logs", {log("asked in vain\n")});
  f.On("/hound/app/actions/runs/7/jobs/0/logs", {log("web log\n")});
  rh.ConfigFor(f.URL(), "secret");
  const RunResult r = rh.Run({"log", "app", "7"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "web log\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(
      SortedFirst(f.Targets(), 3),
      SortedFirst({kTasks, kTasks2, kVersion, kRuns, "/hound/app/actions/runs/7/jobs/0/logs"}, 3));
}

TEST_F(LogCommandTest, FailingAPIRoutePassesQuietlyToTheWebRoute) {
  for (const int status : {401, 404, 500}) {
    SCOPED_TRACE(status);
    testing::FakeForge f;
    const std::vector<gitea::Task> tasks = {task(75, 7), task(71, 7), task(70, 7)};
    f.On(kTasks, {{.Body = testing::TaskListJSON(tasks)}});
    serveRun7(f, tasks);
    f.On("/api/v1/repos/hound/app/actions/jobs/75/logs", {refusal(status)});
    f.On("/hound/app/actions/runs/7/jobs/2/logs", {log("web log\n")});
    rh.ConfigFor(f.URL(), "secret");
    const RunResult r = rh.Run({"log", "app", "7", "--job", "2"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "web log\n");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(SortedFirst(f.Targets(), 3),
              SortedFirst({kTasks, kTasks2, kVersion, kRuns, kJobs,
                           "/api/v1/repos/hound/app/actions/jobs/75/logs",
                           "/hound/app/actions/runs/7/jobs/2/logs"},
                          3));
  }
}

TEST_F(LogCommandTest, WithoutATokenTheWebRouteFollowsTheTaskList) {
  rh.ConfigFor(forge.URL());
  forge.On("/hound/app/actions/runs/7/jobs/1/logs", {log("job one\n")});
  const RunResult r = rh.Run({"log", "--job=1", "app", "007"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "job one\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(SortedFirst(forge.Targets(), 3),
            SortedFirst(
                {kTasks, kTasks2, "/api/v1/version", "/hound/app/actions/runs/7/jobs/1/logs"}, 3));
  for (const testing::Request& q : forge.Requests()) EXPECT_FALSE(q.HasHeader("Authorization"));
}

TEST(LogCommand, ServerThatIgnoresThePageIsAskedForTwoPagesOnly) {
  // Every page of the task list is the same 50 tasks, run 7's among them:
  // the log reads 100 tasks, and the second page brings nothing new.
  std::vector<gitea::Task> tasks{task(100, 7)};
  for (int64_t id = 99; id > 50; --id) tasks.push_back(task(id, id));
  testing::FakeForge f;
  testing::ServeIgnoringQuery(f, "/api/v1/repos/hound/app/actions/tasks",
                              {.Body = testing::TaskListJSON(tasks)});
  f.On("/hound/app/actions/runs/7/jobs/0/logs", {log("job zero\n")});
  Runhound rh;
  rh.ConfigFor(f.URL());
  const RunResult r = rh.Run({"log", "app", "7"}, 10);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "job zero\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(SortedFirst(f.Targets(), 3),
            SortedFirst(
                {kTasks, kTasks2, "/api/v1/version", "/hound/app/actions/runs/7/jobs/0/logs"}, 3));
}

TEST_F(LogCommandTest, FileNameDecidesWhetherAnAnswerIsTheJobsLog) {
  // Run 7 job 1 is task 71.
  struct Case {
    const char* Name;
    std::string API, Web;  // Content-Disposition of each route's answer
    std::string Want;      // the log printed
  };
  const Case cases[] = {
      {"no header", "", "", "api\n"},
      {"api matches", "attachment; filename=\"ci-build-71.log\"", "", "api\n"},
      {"api matches, extended", "attachment; filename*=UTF-8''ci%20build-71.log", "", "api\n"},
      {"api other job, web none", "attachment; filename=\"ci-build-72.log\"", "", "web\n"},
      {"api other job, web matches", "attachment; filename=\"ci-build-72.log\"",
       "inline; filename*=UTF-8''ci-build-71.log", "web\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::FakeForge f;
    const std::vector<gitea::Task> tasks = {task(75, 7), task(71, 7), task(70, 7)};
    f.On(kTasks, {{.Body = testing::TaskListJSON(tasks)}});
    serveRun7(f, tasks);
    f.On("/api/v1/repos/hound/app/actions/jobs/71/logs", {log("api\n", c.API)});
    f.On("/hound/app/actions/runs/7/jobs/1/logs", {log("web\n", c.Web)});
    rh.ConfigFor(f.URL(), "secret");
    const RunResult r = rh.Run({"log", "app", "7", "--job", "1"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, c.Want);
    EXPECT_EQ(r.Err, "");
  }
}

// A gzip log that is broken before any of its text is out is a source that
// failed: the next one is tried. Once text is out, the log is cut short:
// the command ends there, and no other source prints it again.
TEST_F(LogCommandTest, BrokenGzipLogFailsTheSourceOrCutsTheLogShort) {
  const std::string text = testing::BigBody(50000);
  const std::string gz = testing::Gzip(text);
  std::string badCRC = gz;
  badCRC[gz.size() - 8] = static_cast<char>(~badCRC[gz.size() - 8]);
  const auto gzipped = [](std::string body) {
    testing::Answer a = log(std::move(body));
    a.Headers.push_back({"Content-Encoding", "gzip"});
    return a;
  };
  const std::string api = "/api/v1/repos/hound/app/actions/jobs/70/logs";
  const std::string web = "/hound/app/actions/runs/7/jobs/0/logs";
  // The log store is the last source; without ssh on PATH it fails at once.
  ScratchDir bin;
  std::filesystem::create_symlink("/usr/bin/zstd", bin.Path() + "/zstd");
  rh.Env.push_back("PATH=" + bin.Path());
  const std::string allFailed =
      "runhound: HTTP routes failed, trying ssh gitea cat " +
      gitea::ZstPath("/srv/logs", "hound", "app", 70) +
      "\nrunhound: all log sources failed (api/web/ssh): api: not asked without a token, web: "
      "Get \"{base}" +
      web + "\": unexpected EOF, ssh: cannot start ssh: No such file or directory\n";
  struct Case {
    const char* Name;
    std::string Token;
    testing::Answer API, Web;
    bool Cut;                          // the log is cut short: Out is a prefix of the text
    std::string Out;                   // otherwise, standard output
    std::string Err;                   // standard error, or for a cut, the failure after the route
    std::string CutPath;               // the route that was cut
    std::vector<std::string> Targets;  // after the task list
  };
  const Case cases[] = {
      {"api not gzip, web whole",
       "secret",
       gzipped("not gzip data at all\n"),
       log(text),
       false,
       text,
       "",
       "",
       {api, web}},
      {"api whole", "secret", gzipped(gz), log("web\n"), false, text, "", "", {api}},
      {"api cut in the data",
       "secret",
       gzipped(gz.substr(0, gz.size() / 2)),
       log(text),
       true,
       "",
       "unexpected EOF",
       api,
       {api}},
      {"api cut in the trailer",
       "secret",
       gzipped(gz.substr(0, gz.size() - 4)),
       log(text),
       true,
       "",
       "unexpected EOF",
       api,
       {api}},
      {"no token, web with a bad checksum",
       "",
       log("api\n"),
       gzipped(badCRC),
       true,
       "",
       "gzip: invalid checksum",
       web,
       {web}},
      {"no token, web not gzip",
       "",
       log("api\n"),
       gzipped("<html>"),
       false,
       "",
       allFailed,
       "",
       {web}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::FakeForge f;
    const std::vector<gitea::Task> tasks = {task(71, 7), task(70, 7)};
    f.On(kTasks, {{.Body = testing::TaskListJSON(tasks)}});
    serveRun7(f, tasks);
    f.On(api, {c.API});
    f.On(web, {c.Web});
    rh.ConfigFor(f.URL(), c.Token);
    const RunResult r = rh.Run({"log", "app", "7"});
    if (c.Cut) {
      EXPECT_EQ(r.Status, 1);
      EXPECT_FALSE(r.Out.empty());
      EXPECT_TRUE(std::string_view(text).starts_with(r.Out)) << r.Out.size() << " bytes";
      EXPECT_EQ(r.Err, base::Format("runhound: log cut short after %d bytes: Get %q: %s\n",
                                    r.Out.size(), f.URL() + c.CutPath, c.Err));
    } else {
      EXPECT_EQ(r.Status, c.Err.empty() ? 0 : 1);
      EXPECT_TRUE(r.Out == c.Out) << r.Out.size() << " bytes, want " << c.Out.size();
      std::string want = c.Err;
      if (const size_t at = want.find("{base}"); at != std::string::npos)
        want.replace(at, 6, f.URL());
      EXPECT_EQ(r.Err, want);
    }
    // The version goes out with the task list; with a token the run list
    // and the run's jobs follow, for the API route's job ID.
    std::vector<std::string> want = {kTasks, kTasks2, kVersion};
    if (!c.Token.empty()) want.insert(want.end(), {kRuns, kJobs});
    want.insert(want.end(), c.Targets.begin(), c.Targets.end());
    // A log cut short is asked again from the byte reached, three times;
    // these routes ignore the range and break at the same place each time.
    if (c.Cut) want.insert(want.end(), 3, c.CutPath);
    EXPECT_EQ(SortedFirst(f.Targets(), 3), SortedFirst(want, 3));
  }
}

TEST_F(LogCommandTest, HostThatSshWouldTakeForAnOptionFailsWithoutStartingIt) {
  // An ssh that leaves a mark when it starts: it must not, but for a plain
  // host it does.
  ScratchDir bin;
  const std::string mark = bin.Path() + "/ssh-ran";
  bin.Write("ssh", "#!/bin/sh\ntouch '" + mark + "'\nexit 255\n", 0755);
  std::filesystem::create_symlink("/usr/bin/zstd", bin.Path() + "/zstd");
  rh.Env.push_back("PATH=" + bin.Path() + ":/usr/bin:/bin");
  const std::string path = gitea::ZstPath("/srv/logs", "hound", "app", 70);
  struct Case {
    std::string JSON;   // the host as written in the configuration
    std::string Shown;  // as the notice shows it
    std::string Why;    // the failure after "all log sources failed"
  };
  const Case cases[] = {
      {"-oProxyCommand=touch x", "-oProxyCommand=touch x",
       "log_ssh_host \"-oProxyCommand=touch x\" begins with \"-\": ssh would read it as an "
       "option"},
      {"-V", "-V", "log_ssh_host \"-V\" begins with \"-\": ssh would read it as an option"},
      {"forge -oProxyCommand=x", "forge -oProxyCommand=x",
       "log_ssh_host \"forge -oProxyCommand=x\" holds white space or a control character"},
      {"forge\\r\\n", "forge^M^J",
       "log_ssh_host \"forge\\r\\n\" holds white space or a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.JSON);
    rh.Config("{\"url\": \"" + forge.URL() + "\", \"owner\": \"hound\", \"log_ssh_host\": \"" +
              c.JSON + "\", \"log_dir\": \"/srv/logs\"}\n");
    const RunResult r = rh.Run({"log", "app", "7"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "runhound: HTTP routes failed, trying ssh " + c.Shown + " cat " + path +
                         "\nrunhound: all log sources failed (api/web/ssh): api: not asked "
                         "without a token, web: 404, ssh: " +
                         c.Why + "\n");
    EXPECT_FALSE(std::filesystem::exists(mark));
  }
  // The same ssh does start for a plain host.
  rh.ConfigFor(forge.URL());
  const RunResult r = rh.Run({"log", "app", "7"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(std::filesystem::exists(mark)) << r.Err;
}

TEST_F(LogCommandTest, StartedWithSIGCHLDIgnoredTheStoresOutcomeIsStillZstds) {
  // A parent that leaves SIGCHLD ignored would have the kernel reap zstd and
  // its status lost; the command restores the default and sees the real one.
  // The ssh here sends what the store would hold: real zstd data, or not.
  const std::vector<std::string> ignoringSIGCHLD = {"env", "--ignore-signal=CHLD"};
  const RunResult probe =
      testing::RunProgram({"env", "--ignore-signal=CHLD", "grep", "^SigIgn:", "/proc/self/status"},
                          {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(probe.Status, 0) << probe.Err;
  ASSERT_TRUE(
      std::stoull(probe.Out.substr(probe.Out.find_first_not_of("SigIgn: \t")), nullptr, 16) &
      (1ull << (SIGCHLD - 1)))
      << probe.Out;

  ScratchDir bin;
  std::filesystem::create_symlink("/usr/bin/zstd", bin.Path() + "/zstd");
  rh.Env.push_back("PATH=" + bin.Path() + ":/usr/bin:/bin");
  rh.ConfigFor(forge.URL());
  const std::string notice = "runhound: HTTP routes failed, trying ssh gitea cat " +
                             gitea::ZstPath("/srv/logs", "hound", "app", 70) + "\n";
  struct Case {
    const char* Name;
    std::string Ssh;  // the fake ssh's script
    int Status;
    std::string Out;
    std::string ErrEnd;
  };
  const Case cases[] = {
      {"zstd data", "printf 'the log\\n' | zstd -q -c", 0, "the log\n", notice},
      {"not zstd data", "echo garbage", 1, "",
       "runhound: all log sources failed (api/web/ssh): api: not asked without a token, web: 404, "
       "ssh: zstd: exit status 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bin.Write("ssh", "#!/bin/sh\n" + c.Ssh + "\n", 0755);
    const RunResult r = rh.RunVia(ignoringSIGCHLD, {"log", "app", "7"});
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_TRUE(r.Err.starts_with(notice)) << r.Err;
    EXPECT_TRUE(r.Err.ends_with(c.ErrEnd)) << r.Err;
  }
}

TEST_F(LogCommandTest, MessagesOfTheCommand) {
  struct Case {
    std::vector<std::string> Args;
    std::string Err;
    int Status;
  };
  const std::string needs = "runhound: log needs: runhound log <repo> <run-number>\n";
  const std::string jobs7 = "build-70, build-71, build-75";
  const std::string usage =
      "Usage of log:\n"
      "  -failed\n"
      "    \tprint each failed job's failed step (or its whole log)\n"
      "  -follow\n"
      "    \tprint a running job's log as it grows, then end with its verdict\n"
      "  -interval duration\n"
      "    \tpoll interval of -follow (default 2s)\n"
      "  -job string\n"
      "    \tjob name, or index within the run (when a run has several) (default \"0\")\n"
      "  -tail int\n"
      "    \tprint only the last N lines of the log\n"
      "  -timeout duration\n"
      "    \thow long -follow waits for the job to end (default 30m0s)\n";
  const Case cases[] = {
      {{"log"}, needs, 1},
      {{"log", "app"}, needs, 1},
      {{"log", "app", "7", "extra"}, needs, 1},
      {{"log", "app", "0x2A"}, "runhound: \"0x2A\" is not a run number\n", 1},
      {{"log", "app", "1_0"}, "runhound: \"1_0\" is not a run number\n", 1},
      {{"log", "app", "seven"}, "runhound: \"seven\" is not a run number\n", 1},
      {{"log", "app", "5"}, "runhound: run 5 not found among the latest 100 jobs\n", 1},
      {{"log", "app", "7", "--job", "3"}, "runhound: run 7 has 3 jobs (0..2: " + jobs7 + ")\n", 1},
      {{"log", "app", "7", "--job=-1"}, "runhound: run 7 has 3 jobs (0..2: " + jobs7 + ")\n", 1},
      {{"log", "app", "7", "--job", "0x3"},
       "runhound: run 7 has 3 jobs (0..2: " + jobs7 + ")\n",
       1},
      {{"log", "app", "+8", "--job", "1"}, "runhound: run 8 has 1 jobs (0..0: build-80)\n", 1},
      // A word that is not an integer names a job.
      {{"log", "app", "7", "--job", "unit-tests"},
       "runhound: run 7 has no job \"unit-tests\" (jobs: " + jobs7 + ")\n",
       1},
      {{"log", "app", "7", "--job", "build-\n"},
       "runhound: run 7 has no job \"build-\\n\" (jobs: " + jobs7 + ")\n",
       1},
      {{"log", "app", "7", "--job="}, "invalid value \"\" for flag -job: parse error\n" + usage, 2},
      {{"log", "-h"}, usage, 0},
  };
  rh.ConfigFor(forge.URL());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args.back());
    const RunResult r = rh.Run(c.Args);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.Err);
  }
}

TEST_F(LogCommandTest, TaskListFailureIsReported) {
  rh.ConfigFor(forge.URL());
  const RunResult r = rh.Run({"log", "other", "7"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "runhound: not found (private repo without token in the config?)\n");
  // What went out beside the task list may not have reached the server
  // before the command ended.
  const std::vector<std::string> sent = Sorted(forge.Targets());
  const std::vector<std::string> together =
      Sorted({"/api/v1/repos/hound/other/actions/tasks?limit=50&page=1",
              "/api/v1/repos/hound/other/actions/tasks?limit=50&page=2", "/api/v1/version"});
  EXPECT_TRUE(std::includes(together.begin(), together.end(), sent.begin(), sent.end()));
  EXPECT_TRUE(std::binary_search(sent.begin(), sent.end(), together.front()));
}

}  // namespace
