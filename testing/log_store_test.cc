// The log command's last source, end to end: the built binary against the
// test forge, the real OpenSSH client and a loopback sshd, and real zstd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "gitea/client.h"
#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/loopback_sshd.h"
#include "testing/tasks.h"

namespace {

using testing::LoopbackSSHD;
using testing::Runhound;
using testing::RunResult;
using testing::ScratchDir;

constexpr const char* kHost = "logstore";
constexpr const char* kRuns = "/api/v1/repos/hound/app/actions/runs?limit=50&page=1";
constexpr const char* kJobs = "/api/v1/repos/hound/app/actions/runs/41/jobs?limit=50&page=1";

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(LOG_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

gitea::Task task(int64_t id, int64_t run) {
  return testing::MakeTask(id, run, "build-" + std::to_string(id), "failure");
}

testing::Answer loginPage() {
  testing::Answer a;
  a.ContentType = "text/html; charset=utf-8";
  a.Body = "\n<!DOCTYPE html>\n<html><head><title>Sign In</title></head></html>\n";
  return a;
}

testing::Answer status(int code) {
  testing::Answer a;
  a.Status = code;
  a.ContentType = "text/plain";
  a.Body = "no";
  return a;
}

struct LogStoreTest : testing::Test {
  static void SetUpTestSuite() {
    if (!LoopbackSSHD::Installed()) return;
    sshd = new LoopbackSSHD();
    started = sshd->Start(kHost);
  }
  static void TearDownTestSuite() {
    delete sshd;
    sshd = nullptr;
  }

  void SetUp() override {
    if (!LoopbackSSHD::Installed())
      GTEST_SKIP() << LoopbackSSHD::kBinary << " is not installed (Debian: openssh-server)";
    ASSERT_TRUE(started) << sshd->Log();
    const char* path = std::getenv("PATH");
    rh.Env.push_back("PATH=" + sshd->WrapperDir() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  // The configuration for the forge, the owner, the log host and the store.
  void configure(const std::string& token, const std::string& owner = "hound") {
    std::string quoted;
    for (const char ch : owner) {
      if (ch == '\\' || ch == '"') quoted += '\\';
      quoted += ch;
    }
    rh.Config("{\"url\": \"" + forge.URL() + "\", \"owner\": \"" + quoted + "\", \"token\": \"" +
              token + "\", \"log_ssh_host\": \"" + kHost + "\", \"log_dir\": \"" + store.Path() +
              "\", \"heavy_repos\": []}\n");
  }

  // Compresses `text` with the real zstd into the store, where the server
  // keeps the log of task `id`; returns the file's path.
  std::string keep(const std::string& owner, const std::string& repo, int64_t id,
                   const std::string& text) {
    const std::string path = gitea::ZstPath(store.Path(), owner, repo, id);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string plain = scratch.Write("plain.log", text);
    const RunResult r =
        testing::RunProgram({"zstd", "-q", "-f", "-o", path, plain}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return path;
  }

  // The task list of `repo`; log routes nobody registers answer 404.
  void tasks(const std::string& owner, const std::string& repo,
             const std::vector<gitea::Task>& list) {
    const std::string o = gitea::PathEscape(owner), r = gitea::PathEscape(repo);
    forge.On("/api/v1/repos/" + o + "/" + r + "/actions/tasks?limit=50&page=1",
             {{.Body = testing::TaskListJSON(list)}});
  }

  // The run routes of hound/app's run 12 (ID 41), which give the API log
  // route its job IDs: each the ID of the job's task.
  void runRoutes(const std::vector<gitea::Task>& list) {
    forge.On(kRuns, {{.Body = testing::RunListJSON(41, 12)}});
    forge.On(kJobs, {{.Body = testing::RunJobsJSON(41, 12, list)}});
  }

  static std::string notice(const std::string& path) {
    return base::Format("runhound: HTTP routes failed, trying ssh %s cat %s\n", kHost, path);
  }

  static inline LoopbackSSHD* sshd = nullptr;
  static inline bool started = false;
  testing::FakeForge forge;
  Runhound rh;
  ScratchDir store;
  ScratchDir scratch;
};

TEST_F(LogStoreTest, BothRoutesFailingWithATokenLeadsToTheStore) {
  configure("secret");
  tasks("hound", "app", {task(4660, 12)});
  runRoutes({task(4660, 12)});
  forge.On("/api/v1/repos/hound/app/actions/jobs/4660/logs", {status(401)});
  forge.On("/hound/app/actions/runs/12/jobs/0/logs", {loginPage()});
  const std::string log = fixture("build.log");
  const std::string path = keep("hound", "app", 4660, log);
  ASSERT_TRUE(path.ends_with("/hound/app/34/4660.log.zst"));

  const RunResult r = rh.Run({"log", "app", "12"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, log);  // leading and trailing blank lines, CR LF and all
  EXPECT_EQ(r.Err, notice(path));
  // The task list's two pages and the version go out together.
  EXPECT_EQ(testing::SortedFirst(forge.Targets(), 3),
            testing::SortedFirst(
                {"/api/v1/repos/hound/app/actions/tasks?limit=50&page=1",
                 "/api/v1/repos/hound/app/actions/tasks?limit=50&page=2", "/api/v1/version", kRuns,
                 kJobs, "/api/v1/repos/hound/app/actions/jobs/4660/logs",
                 "/hound/app/actions/runs/12/jobs/0/logs"},
                3));
}

TEST_F(LogStoreTest, WithoutATokenTheLoginPageLeadsToTheStore) {
  configure("");
  // Three jobs of run 5: --job 2 is the newest, task 31.
  tasks("hound", "app", {task(40, 6), task(31, 5), task(30, 5), task(29, 5)});
  forge.On("/hound/app/actions/runs/5/jobs/2/logs", {loginPage()});
  keep("hound", "app", 30, "the wrong job\n");
  const std::string path = keep("hound", "app", 31, "\n\njob two\n\n");

  const RunResult r = rh.Run({"log", "--job", "2", "app", "5"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "\n\njob two\n\n");
  EXPECT_EQ(r.Err, notice(path));
  EXPECT_EQ(testing::SortedFirst(forge.Targets(), 3),
            testing::SortedFirst({"/api/v1/repos/hound/app/actions/tasks?limit=50&page=1",
                                  "/api/v1/repos/hound/app/actions/tasks?limit=50&page=2",
                                  "/api/v1/version", "/hound/app/actions/runs/5/jobs/2/logs"},
                                 3));
  for (const testing::Request& q : forge.Requests()) EXPECT_FALSE(q.HasHeader("Authorization"));
}

TEST_F(LogStoreTest, AnotherJobsLogOnBothRoutesIsPassedOver) {
  // Both routes answer 200 with a log, but name it after another task: the
  // store, keyed by task ID, has the right one.
  configure("secret");
  tasks("hound", "app", {task(4660, 12)});
  runRoutes({task(4660, 12)});
  testing::Answer other;
  other.ContentType = "text/plain; charset=utf-8";
  other.Body = "log of a skipped job's neighbour\n";
  other.Headers = {{"Content-Disposition", "attachment; filename=\"ci-build-4659.log\""}};
  forge.On("/api/v1/repos/hound/app/actions/jobs/4660/logs", {other});
  other.Headers = {{"Content-Disposition", "inline; filename*=UTF-8''ci-build-4661.log"}};
  forge.On("/hound/app/actions/runs/12/jobs/0/logs", {other});
  const std::string path = keep("hound", "app", 4660, "the right log\n");

  const RunResult r = rh.Run({"log", "app", "12"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "the right log\n");
  EXPECT_EQ(r.Err, notice(path));
  // The task list's second page and the version among them.
  EXPECT_EQ(forge.Targets().size(), 7u);
}

TEST_F(LogStoreTest, HostileNamesReachTheRemoteShellAsOneWord) {
  const std::string mark = scratch.Path() + "/ran";
  struct Case {
    std::string Owner, Repo;
  };
  // Each case would run a marker command under a quoting that failed in its
  // own way (none at all, quotes without escaping the quote, ssh options).
  const Case cases[] = {
      {"o'wner", "it's my app $HOME ~ * ?"},
      {"ow;touch " + mark + "1;", "x$(touch " + mark + "2)y `touch " + mark + "3`"},
      {"hound", "r'; touch " + mark + "4; echo '"},
      {"--help", "r -oProxyCommand=touch " + mark + "5"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Owner + " / " + c.Repo);
    run++;
    configure("", c.Owner);
    tasks(c.Owner, c.Repo, {task(700 + run, run)});
    const std::string text = "log of " + c.Repo + "\n";
    const std::string path = keep(c.Owner, c.Repo, 700 + run, text);
    const RunResult r = rh.Run({"log", c.Repo, std::to_string(run)});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, text);
    EXPECT_EQ(r.Err, notice(path));
  }
  for (int i = 1; i <= 5; i++) EXPECT_FALSE(std::filesystem::exists(mark + std::to_string(i))) << i;
}

// doctor's check of the store: the real ssh in batch mode reaches the
// loopback sshd and tests the directory, which a missing one fails.
TEST_F(LogStoreTest, DoctorReachesTheStoreAndTellsAMissingDirectory) {
  struct Case {
    std::string Dir;
    std::string Want;
  };
  const Case cases[] = {
      {store.Path(), "ok    log store: ssh logstore answers without a prompt, and " + store.Path() +
                         " is a directory there\n"},
      {store.Path() + "/gone",
       "FAIL  log store: ssh logstore answers, but " + store.Path() +
           "/gone is no directory there; fix: set \"log_dir\" to the server's Actions log "
           "storage (its [storage.actions_log] or data/actions_log)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Dir);
    rh.ConfigFor("http://127.0.0.1:9", "", {}, kHost, c.Dir);
    const RunResult r = rh.Run({"doctor"});
    EXPECT_EQ(r.Status, 1);  // the server is down
    EXPECT_TRUE(r.Out.ends_with(c.Want)) << r.Out;
  }
}

TEST_F(LogStoreTest, EveryStoreFailureEndsWithAllSourcesFailed) {
  struct Case {
    const char* Name;
    bool Keep;         // the compressed log is in the store
    bool Corrupt;      // ... holding bytes that are not zstd data
    std::string Path;  // PATH for the run ("" keeps the wrapper first)
    std::string Why;   // the failure's description
    std::string Ssh;   // text expected inside standard error from ssh or zstd
  };
  ScratchDir onlyZstd, onlySSH;
  std::filesystem::create_symlink("/usr/bin/zstd", onlyZstd.Path() + "/zstd");
  std::filesystem::create_symlink(sshd->WrapperDir() + "/ssh", onlySSH.Path() + "/ssh");
  const Case cases[] = {
      {"corrupt data", true, true, "", "ssh: zstd: exit status 1", "zstd"},
      {"ssh missing", true, false, onlyZstd.Path(),
       "ssh: cannot start ssh: No such file or directory", ""},
      {"zstd missing", true, false, onlySSH.Path(),
       "ssh: cannot start zstd: No such file or directory", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On("/api/v1/repos/hound/app/actions/tasks?limit=50&page=1",
             {{.Body = testing::TaskListJSON({task(4660, 12)})}});
    configure("");
    std::filesystem::remove_all(store.Path() + "/hound");
    const std::string path = gitea::ZstPath(store.Path(), "hound", "app", 4660);
    if (c.Keep) keep("hound", "app", 4660, "a log\n");
    if (c.Corrupt) std::ofstream(path, std::ios::binary | std::ios::trunc) << "not zstd data\n";
    if (!c.Path.empty()) rh.Env.push_back("PATH=" + c.Path);
    const RunResult r = rh.Run({"log", "app", "12"});
    if (!c.Path.empty()) rh.Env.pop_back();
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(r.Err.starts_with(notice(path))) << r.Err;
    // Without a token the API route is not asked; the web route answers 404.
    EXPECT_TRUE(r.Err.ends_with(
        "runhound: all log sources failed (api/web/ssh): api: not asked without a token, web: "
        "404, " +
        c.Why + "\n"))
        << r.Err;
    EXPECT_NE(r.Err.find(c.Ssh), std::string::npos) << r.Err;
  }
}

TEST_F(LogStoreTest, AbsentLogIsToldForWhatItIs) {
  // Gitea keeps a log in its database while the job runs (and until the
  // runner's last report), and its retention later removes it: the store
  // then has no file, which is said as such, without ssh's or zstd's
  // errors.
  struct Case {
    const char* Name;
    std::string Status;  // the job's task
    std::string Err;     // after the notice
  };
  const Case cases[] = {
      {"running", "running",
       "runhound: job 0 of run 12 is still running: its log reaches the log store when it ends\n"},
      {"finished", "failure",
       "runhound: job 0 of run 12 has no log in the log store (task 4660): a log reaches it with "
       "the runner's last report, and leaves it when the server's log retention ends\n"},
  };
  configure("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    tasks("hound", "app", {testing::MakeTask(4660, 12, "build-4660", c.Status)});
    const RunResult r = rh.Run({"log", "app", "12"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, notice(gitea::ZstPath(store.Path(), "hound", "app", 4660)) + c.Err);
  }
}

TEST_F(LogStoreTest, UncompressedLogIsReadWhereTheServerKeepsItSo) {
  // LOG_COMPRESSION = none: the server stores <task>.log as it is.
  configure("");
  tasks("hound", "app", {task(4660, 12)});
  const std::string zst = gitea::ZstPath(store.Path(), "hound", "app", 4660);
  const std::string plain = zst.substr(0, zst.size() - 4);
  std::filesystem::create_directories(std::filesystem::path(plain).parent_path());
  std::ofstream(plain, std::ios::binary) << "\nplain log\r\n\n";
  const RunResult r = rh.Run({"log", "app", "12"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "\nplain log\r\n\n");
  EXPECT_EQ(r.Err, notice(zst) + "runhound: no compressed log there, trying ssh " +
                       std::string(kHost) + " cat " + plain + "\n");
  // Where both are there, the compressed one is the log.
  keep("hound", "app", 4660, "compressed log\n");
  const RunResult both = rh.Run({"log", "app", "12"});
  EXPECT_EQ(both.Status, 0) << both.Err;
  EXPECT_EQ(both.Out, "compressed log\n");
  EXPECT_EQ(both.Err, notice(zst));
}

TEST_F(LogStoreTest, StorePathSpellsTheRepositoryAsTheServerDoes) {
  // The API takes "hound/app" for "Hound/App"; the store's directories
  // are named as the server spells them, which the task's address shows.
  configure("");
  gitea::Task t = task(4660, 12);
  t.URL = forge.URL() + "/Hound/App/actions/runs/12";
  tasks("hound", "app", {t});
  keep("hound", "app", 4660, "not the server's directory\n");
  const std::string path = keep("Hound", "App", 4660, "the log\n");
  const RunResult r = rh.Run({"log", "app", "12"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "the log\n");
  EXPECT_EQ(r.Err, notice(path));
}

TEST_F(LogStoreTest, ReaderThatGoesAwayEndsTheCommandAsOverHTTP) {
  // runhound log ... | head -c 10, with bash reporting runhound's status: a
  // closed pipe ends the command by SIGPIPE (141), quietly, whichever source
  // delivers the log; for the store it is zstd that meets the closed pipe.
  const std::string log = testing::BigBody(8 << 20);
  const std::vector<std::string> pipeToHead = {
      "bash", "-c", "\"$@\" | head -c 10; echo \" ${PIPESTATUS[0]}\"", "bash"};
  configure("");
  tasks("hound", "app", {task(4660, 12)});
  const std::string path = keep("hound", "app", 4660, log);
  struct Case {
    const char* Name;
    bool Web;  // the web route serves the log
    std::string Err;
  };
  const Case cases[] = {{"web route", true, ""}, {"log store", false, notice(path)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On("/hound/app/actions/runs/12/jobs/0/logs",
             {c.Web ? testing::Answer{.ContentType = "text/plain", .Body = log} : loginPage()});
    const RunResult r = rh.RunVia(pipeToHead, {"log", "app", "12"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, log.substr(0, 10) + " 141\n");
    EXPECT_EQ(r.Err, c.Err);
  }
}

}  // namespace

namespace {

TEST_F(LogStoreTest, TailKeepsTheLastLinesAsTheStoreStreams) {
  // Compressed and plain alike: the last lines of what zstd (or cat) wrote.
  configure("");
  tasks("hound", "app", {task(4660, 12)});
  std::string log;
  for (int i = 1; i <= 100000; ++i) log += base::Format("line %d of the build\n", i);
  const std::string path = keep("hound", "app", 4660, log + "the end, without a line feed");
  const RunResult r = rh.Run({"log", "app", "12", "--tail", "3"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "line 99999 of the build\nline 100000 of the build\nthe end, without a line feed");
  EXPECT_EQ(r.Err, notice(path));
  std::filesystem::remove(path);
  const std::string plain = path.substr(0, path.size() - 4);
  std::ofstream(plain, std::ios::binary) << log;
  const RunResult p = rh.Run({"log", "app", "12", "--tail", "2"});
  EXPECT_EQ(p.Status, 0) << p.Err;
  EXPECT_EQ(p.Out, "line 99999 of the build\nline 100000 of the build\n");
}

}  // namespace
