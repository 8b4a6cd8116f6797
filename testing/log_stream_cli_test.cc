// The log command delivering a log as it arrives: whole however long, cut
// short with a message when a source breaks midway, bounded by a stall
// rather than a length, and the store's ssh and zstd never outliving it.
// The built binary against the test forge, with real zstd and a stand-in
// ssh that plays each fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

constexpr size_t kMiB = 1024 * 1024;
constexpr const char* kTasks = "/api/v1/repos/hound/app/actions/tasks?limit=50&page=1";
constexpr const char* kRuns = "/api/v1/repos/hound/app/actions/runs?limit=50&page=1";
// Asked beside the first page, as the log reads up to 100 tasks.
constexpr const char* kTasks2 = "/api/v1/repos/hound/app/actions/tasks?limit=50&page=2";
// Asked with the task list; this forge has none, so with a token the run
// list and the run's jobs follow, for the API route's job ID.
constexpr const char* kVersion = "/api/v1/version";
constexpr const char* kJobs = "/api/v1/repos/hound/app/actions/runs/41/jobs?limit=50&page=1";
constexpr const char* kAPI = "/api/v1/repos/hound/app/actions/jobs/80/logs";
constexpr const char* kWeb = "/hound/app/actions/runs/8/jobs/0/logs";

testing::Answer text(std::string body) {
  return {.ContentType = "text/plain; charset=utf-8", .Body = std::move(body)};
}

// Run 8 (ID 41) has one job, task 80, whose job ID the run routes give as
// 80 too.
void serveRun8(testing::FakeForge& f) {
  const std::vector<gitea::Task> tasks = {testing::MakeTask(80, 8, "build", "failure")};
  f.On(kTasks, {{.Body = testing::TaskListJSON(tasks)}});
  f.On(kRuns, {{.Body = testing::RunListJSON(41, 8)}});
  f.On(kJobs, {{.Body = testing::RunJobsJSON(41, 8, tasks)}});
}

// The log store's ssh is whatever the test writes to bin/ssh; zstd is the
// real one.
struct LogStreamTest : testing::Test {
  void SetUp() override {
    serveRun8(forge);
    std::filesystem::create_symlink("/usr/bin/zstd", bin.Path() + "/zstd");
    rh.Env.push_back("PATH=" + bin.Path() + ":/usr/bin:/bin");
  }
  // The stand-in ssh: a shell script.
  void ssh(const std::string& script) const { bin.Write("ssh", "#!/bin/sh\n" + script, 0755); }
  std::string storeNotice() const {
    return "runhound: HTTP routes failed, trying ssh gitea cat " +
           gitea::ZstPath("/srv/logs", "hound", "app", 80) + "\n";
  }
  std::string cutShort(size_t written, const std::string& route, const std::string& why) const {
    return base::Format("runhound: log cut short after %d bytes: Get %q: %s\n", written,
                        forge.URL() + route, why);
  }

  testing::FakeForge forge;
  Runhound rh;
  ScratchDir bin;
};

TEST_F(LogStreamTest, LogLongerThanSixtyFourMebibytesArrivesWhole) {
  constexpr size_t kSize = 70 * kMiB;
  const std::string big = testing::BigBody(kSize);
  for (const bool withToken : {true, false}) {
    SCOPED_TRACE(withToken ? "api route" : "web route");
    forge.On(withToken ? kAPI : kWeb, {text(big)});
    rh.ConfigFor(forge.URL(), withToken ? "secret" : "");
    const RunResult r = rh.Run({"log", "app", "8"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    ASSERT_EQ(r.Out.size(), kSize);
    EXPECT_TRUE(r.Out == big);
  }
}

TEST_F(LogStreamTest, SourceBrokenMidwayEndsTheCommandWithWhatItPrinted) {
  // Exactly the first MiB on standard output, once: the route that broke
  // is asked again from the byte reached three times (it ignores the range
  // and breaks at the same place), the route that would have served the
  // log whole is never asked, nor is the store.
  const std::string body = testing::BigBody(3 * kMiB);
  const std::string closed =
      "transfer closed with " + std::to_string(body.size() - kMiB) + " bytes remaining to read";
  struct Case {
    const char* Name;
    std::string Token;
    std::string Route;  // the route that breaks
    testing::Answer Answer;
    std::string Why;
    std::vector<std::string> Targets;
  };
  const Case cases[] = {
      {"api route closed",
       "secret",
       kAPI,
       {.Body = body, .TruncateAfter = kMiB},
       closed,
       {kTasks, kTasks2, kVersion, kRuns, kJobs, kAPI}},
      {"api route chunked, closed",
       "secret",
       kAPI,
       {.Body = body, .TruncateAfter = kMiB, .Chunked = true},
       "transfer closed with outstanding read data remaining",
       {kTasks, kTasks2, kVersion, kRuns, kJobs, kAPI}},
      {"web route closed",
       "",
       kWeb,
       {.Body = body, .TruncateAfter = kMiB},
       closed,
       {kTasks, kTasks2, "/api/v1/version", kWeb}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::FakeForge f;
    serveRun8(f);
    f.On(kAPI, {c.Route == kAPI ? c.Answer : text(body)});
    f.On(kWeb, {c.Route == kWeb ? c.Answer : text(body)});
    ssh("echo ssh ran >&2; exit 1\n");
    rh.ConfigFor(f.URL(), c.Token);
    const RunResult r = rh.Run({"log", "app", "8"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(r.Out == body.substr(0, kMiB)) << r.Out.size() << " bytes";
    EXPECT_EQ(r.Err, base::Format("runhound: log cut short after %d bytes: Get %q: %s\n", kMiB,
                                  f.URL() + c.Route, c.Why));
    std::vector<std::string> want = c.Targets;
    want.insert(want.end(), 3, c.Route);
    EXPECT_EQ(SortedFirst(f.Targets(), 3), SortedFirst(want, 3));
  }
}

TEST_F(LogStreamTest, SourceThatFailsBeforeItsFirstByteHandsOverQuietly) {
  const std::string body = testing::BigBody(kMiB);
  struct Case {
    const char* Name;
    testing::Answer API;
  };
  const Case cases[] = {
      {"refused", {.Status = 403, .Body = "no"}},
      {"not found", {.Status = 404}},
      {"another task's log",
       {.Headers = {{"Content-Disposition", "attachment; filename=\"ci-build-81.log\""}},
        .Body = body}},
      {"closed before the body", {.Body = body, .TruncateAfter = 0}},
      {"gzip that is not", {.Headers = {{"Content-Encoding", "gzip"}}, .Body = body}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On(kAPI, {c.API});
    forge.On(kWeb, {text(body)});
    rh.ConfigFor(forge.URL(), "secret");
    const RunResult r = rh.Run({"log", "app", "8"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(r.Out == body) << r.Out.size() << " bytes";
    EXPECT_EQ(r.Err, "");
  }
  // A page shows by its type, however many blank lines open it, and by
  // its first byte after a few; the store then has the log.
  ssh("printf 'from the store\\n' | zstd -q -c\n");
  rh.ConfigFor(forge.URL());
  const testing::Answer pages[] = {
      {.ContentType = "text/html; charset=utf-8",
       .Body = std::string(2 * kMiB, '\n') + "<!DOCTYPE html>\n<html></html>\n"},
      text(std::string(200, '\n') + "<!DOCTYPE html>\n<html></html>\n"),
      text("\xEF\xBB\xBF\n<!DOCTYPE html>\n<html></html>\n"),
  };
  for (const testing::Answer& page : pages) {
    SCOPED_TRACE(page.ContentType + ", " + std::to_string(page.Body.size()) + " bytes");
    forge.On(kWeb, {page});
    const RunResult r = rh.Run({"log", "app", "8"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "from the store\n");
    EXPECT_EQ(r.Err, storeNotice());
  }
}

TEST_F(LogStreamTest, LogOfWhiteSpaceStreamsLikeAnyOther) {
  // Only 64 KiB of leading white space is held back: a mebibyte of it is
  // out when the transfer breaks, and the command ends cut short, not
  // handing over to the store as if nothing had been printed.
  const std::string blank(3 * kMiB, '\n');
  forge.On(kWeb, {{.ContentType = "text/plain", .Body = blank, .TruncateAfter = kMiB}});
  ssh("printf 'from the store\\n' | zstd -q -c\n");
  rh.ConfigFor(forge.URL());
  const RunResult r = rh.Run({"log", "app", "8"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(r.Out == blank.substr(0, kMiB)) << r.Out.size() << " bytes";
  EXPECT_EQ(r.Err, cutShort(kMiB, kWeb,
                            "transfer closed with " + std::to_string(2 * kMiB) +
                                " bytes remaining to read"));
}

TEST_F(LogStreamTest, SshRunsInBatchModeWithAConnectTimeOut) {
  // A host that wants a password or an unknown host key's confirmation
  // must fail at once rather than ask on the terminal: the options stand
  // before the host, the remote command stays one word after it.
  const std::string argv = bin.Path() + "/argv";
  ssh("for a in \"$@\"; do printf '%s\\n' \"$a\"; done >'" + argv +
      "'\nprintf 'from the store\\n' | zstd -q -c\n");
  rh.ConfigFor(forge.URL());
  const RunResult r = rh.Run({"log", "app", "8"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "from the store\n");
  const std::string zst = gitea::ZstPath("/srv/logs", "hound", "app", 80);
  const std::string got = bin.Read("argv");
  const std::string want = "-o\nBatchMode=yes\n-o\nConnectTimeout=10\ngitea\ntest -e '" + zst + "'";
  EXPECT_TRUE(got.starts_with(want)) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 6) << got;
}

TEST_F(LogStreamTest, SshFailingAfterACompleteFrameFailsTheSource) {
  // The store is written in several zstd frames; a connection dropped
  // between two leaves zstd a clean end of input.
  struct Case {
    const char* Name;
    std::string Script;
    std::string Out;
    std::string Why;
  };
  const Case cases[] = {
      {"connection dropped", "printf 'frame one\\n' | zstd -q -c\nexit 255\n", "frame one\n",
       "ssh: exit status 255"},
      {"ssh killed", "printf 'frame one\\n' | zstd -q -c\nkill -KILL $$\n", "frame one\n",
       "ssh: signal: killed"},
      // Both fail: zstd's failure is the one told, as pipefail tells it.
      {"not zstd data", "echo garbage\nexit 255\n", "", "ssh: zstd: exit status 1"},
  };
  rh.ConfigFor(forge.URL());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ssh(c.Script);
    const RunResult r = rh.Run({"log", "app", "8"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, c.Out);
    EXPECT_TRUE(r.Err.starts_with(storeNotice())) << r.Err;
    // Each source says what it answered: no API route without a token,
    // a 404 from the web route.
    EXPECT_TRUE(
        r.Err.ends_with("runhound: all log sources failed (api/web/ssh): api: not asked without a "
                        "token, web: 404, " +
                        c.Why + "\n"))
        << r.Err;
  }
}

// Whether a process of that pid is still there.
// Whether that process still runs. A zombie does not: it holds nothing open
// and waits only to be reaped, by init when its parent was killed.
bool alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return false;
  const size_t name = stat.rfind(')');  // the state follows the name
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z';
}

// Whether `pid` ends within a few seconds: a process killed outright closes
// its descriptors a moment before it is marked as ended, and a loaded
// machine may stretch that moment.
bool endsSoon(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The pid the stand-in ssh wrote to `file`, or -1 when it has not yet.
pid_t pidIn(const std::string& file) {
  std::ifstream f(file);
  long pid = -1;
  if (!(f >> pid)) return -1;
  return static_cast<pid_t>(pid);
}

// The tests below run on the real clock (labelled realtime): a short stall
// time given through RUNHOUND_TEST_STALL, and signals sent while ssh hangs.

TEST_F(LogStreamTest, StalledTransferEndsAtTheStallTime) {
  // 2s: longer than a loaded machine keeps a moving transfer silent.
  rh.Env.push_back("RUNHOUND_TEST_STALL=2s");
  const std::string body = testing::BigBody(3 * kMiB);
  const std::string pidFile = bin.Path() + "/ssh.pid";
  struct Case {
    const char* Name;
    testing::Answer API, Web;
    std::string Ssh;  // the stand-in ssh, for a store that is reached
    int Status;
    std::string Out, Err;
  };
  const Case cases[] = {
      {"api stalls after a mebibyte",
       {.Body = body, .StallAfter = kMiB},
       text(body),
       "",
       1,
       body.substr(0, kMiB),
       cutShort(kMiB, kAPI, "no data received for 2s")},
      {"api stalls before its first byte",
       {.Body = body, .StallAfter = 0},
       text(body),
       "",
       0,
       body,
       ""},
      {"web stalls before its first byte, then ssh sends a frame and hangs",
       {.Status = 404},
       {.Body = body, .StallAfter = 0},
       "echo $$ >" + pidFile + "\nprintf 'the log\\n' | zstd -q -c\nexec sleep 600\n",
       1,
       "the log\n",
       storeNotice() + "runhound: all log sources failed (api/web/ssh): api: 404, web: Get \"" +
           forge.URL() + kWeb + "\": no data received for 2s, ssh: ssh sent nothing for 2s\n"},
  };
  rh.ConfigFor(forge.URL(), "secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On(kAPI, {c.API});
    forge.On(kWeb, {c.Web});
    ssh(c.Ssh);
    std::filesystem::remove(pidFile);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = rh.Run({"log", "app", "8"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_TRUE(r.Out == c.Out) << r.Out.size() << " bytes";
    EXPECT_EQ(r.Err, c.Err);
    if (!c.Ssh.empty()) {
      const pid_t pid = pidIn(pidFile);
      ASSERT_GT(pid, 0);
      EXPECT_FALSE(alive(pid));
    }
  }
}

TEST_F(LogStreamTest, SignalToTheCommandLeavesNoChildBehind) {
  // ssh hangs without a byte; the command is sent a signal, as a harness
  // ends it on its own time-out. Its standard output must reach its end:
  // nothing of ours (zstd writes there) holds it open. SIGKILL leaves the
  // command no time to stop anything: its children end with it.
  const std::string pidFile = bin.Path() + "/ssh.pid";
  ssh("echo $$ >" + pidFile + "\nexec sleep 600\n");
  rh.ConfigFor(forge.URL());
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove(pidFile);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    // As Runhound::Run, later entries of one name win.
    std::vector<std::string> env;
    for (const std::string& e : rh.Env) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&name](const std::string& x) { return x.starts_with(name); });
      env.push_back(e);
    }
    std::vector<char*> argv = {const_cast<char*>(testing::BinaryPath()), const_cast<char*>("log"),
                               const_cast<char*>("app"), const_cast<char*>("8"), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);

    pid_t sshPid = -1;
    for (int i = 0; i < 1000 && sshPid <= 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      sshPid = pidIn(pidFile);
    }
    EXPECT_GT(sshPid, 0) << "ssh did not start";
    EXPECT_EQ(::kill(pid, sig), 0);

    // Everything written there until the end of the pipe, within a bound.
    std::string written;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0)
        ended = true;
      else
        written.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    EXPECT_TRUE(ended) << "standard output still held open";
    int status = 0;
    if (!ended) ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    if (sig == SIGKILL) {
      // Our descriptors close before the children are sent theirs: zstd
      // may yet tell the end of its input.
      EXPECT_TRUE(written.starts_with(storeNotice())) << written;
    } else {
      EXPECT_EQ(written, storeNotice());
    }
    if (sshPid > 0) {
      EXPECT_TRUE(endsSoon(sshPid));
    }
  }
}

}  // namespace
