// The two-program pipeline and shell quoting, with real programs.
#include "pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace runhound {
namespace {

// The second program's standard output goes to a temp file the test reads.
struct PipelineTest : testing::Test {
  void SetUp() override {
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    if (out != nullptr) std::fclose(out);
  }
  std::string output() const {
    std::string text;
    char buf[4096];
    std::rewind(out);
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    return text;
  }
  base::Failure run(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    return runPipeline(first, second, fileno(out)).Err;
  }
  std::FILE* out = nullptr;
};

std::vector<std::string> sh(const std::string& script) { return {"sh", "-c", script}; }

TEST_F(PipelineTest, PassesTheFirstProgramsBytesThroughTheSecond) {
  const base::Failure err = run(sh("printf 'a\\0b\\n\\n'"), {"cat"});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(output(), std::string("a\0b\n\n", 5));
}

TEST_F(PipelineTest, FirstProgramReadsTheNullDevice) {
  const base::Failure err = run(sh("wc -c"), {"cat"});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(output(), "0\n");
}

TEST_F(PipelineTest, OutcomeIsAFailureWhenEitherProgramFails) {
  struct Case {
    const char* Name;
    std::vector<std::string> First, Second;
    std::string Want;  // "" for success
  };
  const Case cases[] = {
      {"both fine", sh("true"), sh("cat >/dev/null"), ""},
      // A first program that dies after sending part of its output: the
      // second saw a clean end of input and cannot tell.
      {"first fails, second fine", sh("echo part; exit 255"), sh("cat >/dev/null"),
       "sh: exit status 255"},
      {"first killed", sh("kill -KILL $$"), sh("cat >/dev/null"), "sh: signal: killed"},
      {"both fail: the second's", sh("exit 255"), sh("cat >/dev/null; exit 3"), "exit status 3"},
      {"second fails", sh("true"), sh("exit 1"), "exit status 1"},
      {"second exits 42", sh("echo hi"), sh("cat >/dev/null; exit 42"), "exit status 42"},
      {"second killed", sh("true"), sh("kill -KILL $$"), "signal: killed"},
      {"second terminated", sh("true"), sh("kill -TERM $$"), "signal: terminated"},
      {"first missing",
       {"runhound-no-such-program"},
       {"cat"},
       "cannot start runhound-no-such-program: No such file or directory"},
      {"second missing",
       sh("echo hi"),
       {"runhound-no-such-program", "-d"},
       "cannot start runhound-no-such-program: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const base::Failure err = run(c.First, c.Second);
    EXPECT_EQ(err.Message(), c.Want);
    EXPECT_EQ(static_cast<bool>(err), !c.Want.empty());
  }
}

TEST_F(PipelineTest, TellsTheSignalThatEndedTheSecondProgram) {
  struct Case {
    const char* Name;
    std::vector<std::string> Second;
    int Signal;  // 0: none
    std::string Err;
  };
  const Case cases[] = {
      {"broken pipe", sh("kill -PIPE $$"), SIGPIPE, "signal: broken pipe"},
      {"killed", sh("kill -KILL $$"), SIGKILL, "signal: killed"},
      {"exit status", sh("exit 141"), 0, "exit status 141"},
      {"success", sh("cat >/dev/null"), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const PipelineEnd end = runPipeline(sh("true"), c.Second, fileno(out));
    EXPECT_EQ(end.SecondSignal, c.Signal);
    EXPECT_EQ(end.Err.Message(), c.Err);
    EXPECT_EQ(end.Caught, 0);
  }
}

// SIGCHLD ignored while it lives, as a parent may leave it for its children.
class IgnoredSIGCHLD {
 public:
  IgnoredSIGCHLD() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &saved_);
  }
  ~IgnoredSIGCHLD() { sigaction(SIGCHLD, &saved_, nullptr); }
  IgnoredSIGCHLD(const IgnoredSIGCHLD&) = delete;
  IgnoredSIGCHLD& operator=(const IgnoredSIGCHLD&) = delete;

 private:
  struct sigaction saved_ {};
};

TEST_F(PipelineTest, ChildReapedByTheKernelIsAFailure) {
  // With SIGCHLD ignored the kernel reaps the children, and waitpid can only
  // fail: no status can be had, so neither success nor any other is told.
  struct Case {
    const char* Name;
    std::vector<std::string> Second;
    std::string Want;
  };
  const Case cases[] = {
      {"would succeed", {"cat"}, "waiting for cat: No child processes"},
      {"would fail", sh("cat >/dev/null; exit 1"), "waiting for sh: No child processes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    base::Failure err;
    {
      const IgnoredSIGCHLD ignored;
      err = run(sh("echo hi"), c.Second);
    }
    EXPECT_EQ(err.Message(), c.Want);
  }
}

TEST_F(PipelineTest, SecondProgramMissingStopsTheFirst) {
  // A first program that would otherwise wait forever for its input: it is
  // stopped, not waited on, when no reader can be started.
  const base::Failure err = run({"sleep", "600"}, {"runhound-no-such-program"});
  EXPECT_EQ(err.Message(), "cannot start runhound-no-such-program: No such file or directory");
}

TEST_F(PipelineTest, ChildrenGetOnlyTheThreeStandardDescriptors) {
  // A descriptor of ours without close-on-exec, as a library might leave one.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ASSERT_EQ(::fcntl(leaky, F_GETFD) & FD_CLOEXEC, 0);
  // Each shell lists its own open descriptors with builtins only; the
  // directory the glob read is closed again by the time the loop tests.
  const std::string list =
      "for f in /proc/$$/fd/*; do [ -e \"$f\" ] && printf '%s ' \"${f##*/}\"; done; echo";
  const base::Failure err = run(sh(list), sh("cat; " + list));
  ::close(leaky);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(output(), "0 1 2 \n0 1 2 \n");
}

// Whether a process of that pid is still there (a zombie not yet reaped
// counts as there).
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The pid a child wrote to `file`, once it has.
pid_t pidIn(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (f == nullptr) return -1;
  long pid = -1;
  if (std::fscanf(f, "%ld", &pid) != 1) pid = -1;
  std::fclose(f);
  return static_cast<pid_t>(pid);
}

// These run on the real clock: a short stall time, the grace before a kill.
TEST_F(PipelineTest, SilentFirstProgramIsAStallAndBothAreStopped) {
  char dir[] = "/tmp/pipeline-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string pids = std::string(dir) + "/pids";
  struct Case {
    const char* Name;
    std::vector<std::string> First, Second;
    std::string Want;
    std::string Out;
  };
  // Each child writes its pid; the second's goes after the first's.
  const std::string mine = "echo $$ >>" + pids + "; ";
  const Case cases[] = {
      {"silent after a little", sh(mine + "printf x; exec sleep 600"),
       sh("sleep 0.2; " + mine + "exec cat"), "sh sent nothing for 500ms", "x"},
      {"ignoring SIGTERM", sh("trap '' TERM; " + mine + "while :; do sleep 1; done"),
       sh("sleep 0.2; " + mine + "exec cat"), "sh sent nothing for 500ms", ""},
      // A second program slow to read is no stall of the first: it sends
      // all it has at once and then waits on a full pipe.
      {"second slow to read", sh(mine + "head -c 3000000 /dev/zero | tr '\\0' y"),
       sh(mine + "sleep 1.5; wc -c"), "", "3000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::remove(pids.c_str());
    ASSERT_EQ(::ftruncate(fileno(out), 0), 0);
    const auto start = std::chrono::steady_clock::now();
    const PipelineEnd end = runPipeline(c.First, c.Second, fileno(out), base::Millis(500));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(end.Err.Message(), c.Want);
    EXPECT_EQ(output(), c.Out);
    std::FILE* f = std::fopen(pids.c_str(), "r");
    ASSERT_NE(f, nullptr);
    for (long pid; std::fscanf(f, "%ld", &pid) == 1;)
      EXPECT_FALSE(alive(static_cast<pid_t>(pid))) << pid;
    std::fclose(f);
  }
  std::remove(pids.c_str());
  ::rmdir(dir);
}

TEST_F(PipelineTest, SignalIsPassedOnAndTheChildrenReaped) {
  // The first program sends this process the signal itself, so that it
  // comes while both run, then hangs; the second would wait on it forever.
  char dir[] = "/tmp/pipeline-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string pidFile = std::string(dir) + "/pid";
  struct Case {
    const char* Name;
    int Signal;
    std::string Trap;  // what the first program ignores
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, ""},
      {"SIGINT", SIGINT, ""},
      {"SIGHUP", SIGHUP, ""},
      {"SIGTERM to a program that ignores it", SIGTERM, "trap '' TERM; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::remove(pidFile.c_str());
    const std::string first = c.Trap + "echo $$ >" + pidFile + "; kill -" +
                              std::to_string(c.Signal) + " $PPID; while :; do sleep 1; done";
    const PipelineEnd end = runPipeline(sh(first), {"cat"}, fileno(out), base::Seconds(600));
    EXPECT_EQ(end.Caught, c.Signal);
    const pid_t pid = pidIn(pidFile);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(alive(pid));
  }
  std::remove(pidFile.c_str());
  ::rmdir(dir);
  // The signals are this process's own again: SIGTERM ignored here stays
  // so, and none was left pending.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(ShellQuote, MakesOneWordForAPosixShell) {
  struct Case {
    std::string In, Want;
  };
  const Case cases[] = {
      {"", "''"},
      {"/srv/logs/o/r/34/4660.log.zst", "'/srv/logs/o/r/34/4660.log.zst'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a b;$(x)`y`\\", "'a b;$(x)`y`\\'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(shellQuote(c.In), c.Want);
  }
}

TEST(CheckSSHHost, RefusesWhatSshWouldNotTakeAsOneHost) {
  struct Case {
    std::string Host;
    std::string Want;  // "" when the host is fine
  };
  const std::string option = "\": ssh would read it as an option";
  const std::string space = "\" holds white space or a control character";
  const Case cases[] = {
      {"gitea", ""},
      {"git@forge.example:2222", ""},
      {"[::1]", ""},
      {"h\u00f6st", ""},
      {"host-with-dash-", ""},
      {"-oProxyCommand=touch x",
       "log_ssh_host \"-oProxyCommand=touch x\" begins with \"-" + option},
      {"-", "log_ssh_host \"-\" begins with \"-" + option},
      {"--", "log_ssh_host \"--\" begins with \"-" + option},
      {"forge -oProxyCommand=x", "log_ssh_host \"forge -oProxyCommand=x" + space},
      {"forge\tx", "log_ssh_host \"forge\\tx" + space},
      {"forge\n", "log_ssh_host \"forge\\n" + space},
      {"forge\x1b[2J", "log_ssh_host \"forge\\x1b[2J" + space},
      {"forge\u0085", "log_ssh_host \"forge\\u0085" + space},
      {"forge\x7f", "log_ssh_host \"forge\\x7f" + space},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Host);
    EXPECT_EQ(checkSSHHost(c.Host).Message(), c.Want);
  }
}

TEST(ShellQuote, RealShellReadsBackTheSameWord) {
  const std::string hostile = "a b'c\"d $(touch x) `id` ; e\\f\tg\nh '' end";
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // The quoted word must come back as exactly one argument, unchanged.
  const base::Failure err =
      runPipeline(sh("set -- " + shellQuote(hostile) + "; printf '%s|%s' \"$#\" \"$1\""), {"cat"},
                  fileno(out))
          .Err;
  EXPECT_FALSE(err) << err.Message();
  std::string text(hostile.size() + 8, '\0');
  std::rewind(out);
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  EXPECT_EQ(text, "1|" + hostile);
}

}  // namespace
}  // namespace runhound
