// The built binary: entry point, configuration file and dispatch.
#include "testing/cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gitea/records.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"

namespace {

using testing::RunResult;
using testing::Runhound;

// "runhound <project version> (<7 hex digits>)\n", or without the revision
// of a tree that has no git history "runhound <project version>\n".
bool versionLine(const std::string& out) {
  const std::string head = std::string("runhound ") + RUNHOUND_VERSION;
  if (out == head + "\n") return true;
  const std::string_view rest = std::string_view(out).substr(std::min(out.size(), head.size()));
  return out.starts_with(head) && rest.size() == 11 && rest.starts_with(" (") &&
         rest.ends_with(")\n") &&
         rest.substr(2, 7).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string usageText() {
  Runhound rh;
  return rh.Run({"help"}).Out;
}

TEST(Cli, NoCommandWordPrintsUsageWithStatus2AndCreatesNothing) {
  Runhound rh;
  const RunResult r = rh.Run({});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out.size(), 1149u);
  EXPECT_TRUE(
      r.Out.starts_with("runhound - Gitea Actions runs, CI logs and releases for agents\n"));
  EXPECT_TRUE(r.Out.ends_with("repos.\n"));
  EXPECT_FALSE(std::filesystem::exists(rh.ConfigPath()));
}

TEST(Cli, HelpWordsPrintUsageWithStatus0) {
  const std::string usage = usageText();
  ASSERT_EQ(usage.size(), 1149u);
  for (const char* word : {"help", "-h", "--help"}) {
    SCOPED_TRACE(word);
    Runhound rh;
    rh.Config("{}");
    const RunResult r = rh.Run({word});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, usage);
    EXPECT_EQ(r.Err, "");
  }
}

// help COMMAND lists that command's options on standard output, as the
// command's -h does on standard error.
TEST(Cli, HelpWithACommandListsItsOptions) {
  Runhound rh;
  rh.Config("{}");
  for (const char* command : {"runs", "log", "wait", "wait-quiet", "release", "doctor"}) {
    SCOPED_TRACE(command);
    const RunResult r = rh.Run({"help", command});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_TRUE(r.Out.starts_with(std::string("Usage of ") + command + ":\n")) << r.Out;
    if (std::string_view(command) != "release") {
      EXPECT_EQ(r.Out, rh.Run({command, "-h"}).Err);
    }
  }
  EXPECT_EQ(rh.Run({"help", "version"}).Out, usageText());
  const RunResult bad = rh.Run({"help", "Runs"});
  EXPECT_EQ(bad.Err, "runhound: unknown command \"Runs\" — run 'runhound help'\n");
  EXPECT_EQ(bad.Status, 1);
}

TEST(Cli, FirstVersionCreatesTheConfigAndSaysSo) {
  for (const char* word : {"version", "-v", "--version"}) {
    SCOPED_TRACE(word);
    Runhound rh;
    RunResult r = rh.Run({word});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "runhound: created " + rh.ConfigPath() + "\n");
    EXPECT_TRUE(versionLine(r.Out)) << r.Out;
    struct stat st {};
    ASSERT_EQ(stat(rh.ConfigPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The second run finds the file and says nothing.
    r = rh.Run({word});
    EXPECT_EQ(r.Err, "");
  }
}

TEST(Cli, ConfigCreatedUnderXdgOrHomeWithItsDirectories) {
  struct Case {
    std::string Name;
    bool Xdg;          // set XDG_CONFIG_HOME to <tmp>/xdg
    bool RelativeXdg;  // set XDG_CONFIG_HOME to a relative path
    std::string Want;  // below the temp dir
  };
  const Case cases[] = {
      {"home", false, false, "home/.config/runhound/config.json"},
      {"xdg", true, false, "xdg/runhound/config.json"},
      // A relative XDG_CONFIG_HOME counts as unset.
      {"relative xdg", false, true, "home/.config/runhound/config.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Runhound rh;
    rh.Env.push_back("RUNHOUND_CONFIG=");
    if (c.Xdg) rh.Env.push_back("XDG_CONFIG_HOME=" + rh.Dir().Path() + "/xdg");
    if (c.RelativeXdg) rh.Env.push_back("XDG_CONFIG_HOME=some/where");
    // Relative paths resolve against the working directory: run from the temp dir.
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" version",
                                     rh.Dir().Path(), testing::BinaryPath()};
    std::vector<std::string> env = rh.Env;
    const RunResult r = testing::RunProgram(argv, env);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "runhound: created " + rh.Dir().Path() + "/" + c.Want + "\n");
    EXPECT_TRUE(std::filesystem::exists(rh.Dir().Path() + "/" + c.Want));
    EXPECT_FALSE(std::filesystem::exists(rh.Dir().Path() + "/runhound"));
  }
}

// A configuration planted in the working directory (an untrusted checkout)
// is never read: with no home directory to be found, neither in HOME nor in
// the password database, the command fails instead of falling back to it.
// Runs the binary as a user the password database does not know, which
// needs root.
TEST(Cli, NoHomeDirectoryFailsInsteadOfReadingTheWorkingDirectory) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0) {
    GTEST_SKIP() << "needs root and setpriv to run as a user without a home directory";
  }
  constexpr const char* kNobodyKnown = "4242";  // a uid with no password entry
  struct Case {
    std::string Name;
    std::vector<std::string> Env;
  };
  const Case cases[] = {
      {"home unset", {}},
      {"home empty", {"HOME="}},
      {"home relative", {"HOME=.", "XDG_CONFIG_HOME=."}},
      {"xdg empty", {"HOME=home", "XDG_CONFIG_HOME="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::FakeForge f;
    f.On("/api/v1/repos/hound/firmware/actions/tasks?limit=10",
         {{.Body = testing::TaskListJSON({})}});
    testing::ScratchDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.Write("runhound/config.json",
                                "{\"url\": \"" + f.URL() + "\", \"heavy_repos\": []}\n")
                          .c_str(),
                      0644),
              0);
    ASSERT_EQ(::chmod((dir.Path() + "/runhound").c_str(), 0755), 0);
    std::vector<std::string> env = c.Env;
    env.push_back("PATH=/usr/bin:/bin");
    const std::vector<std::string> argv = {
        "/bin/sh",
        "-c",
        "cd \"$0\" && exec \"$1\" --reuid=$2 --regid=$2 --clear-groups \"$3\" wait-quiet",
        dir.Path(),
        kSetpriv,
        kNobodyKnown,
        testing::BinaryPath()};
    const RunResult r = testing::RunProgram(argv, env);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err,
              "runhound: no home directory for the configuration (set HOME or RUNHOUND_CONFIG "
              "to an absolute path)\n");
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(f.Requests().empty());
  }
}

TEST(Cli, RunhoundConfigInMissingDirectoryCreatesBoth) {
  Runhound rh;
  const std::string path = rh.Dir().Path() + "/a/b/c/cfg.json";
  rh.Env.push_back("RUNHOUND_CONFIG=" + path);
  const RunResult r = rh.Run({"version"});
  EXPECT_EQ(r.Err, "runhound: created " + path + "\n");
  struct stat st {};
  ASSERT_EQ(stat((rh.Dir().Path() + "/a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// RUNHOUND_TOKEN, set and not empty, is the token over the file's; the file
// the first run writes never holds it.
TEST(Cli, RunhoundTokenIsTheTokenOverTheFiles) {
  struct Case {
    std::string Name;
    std::vector<std::string> Env;
    std::string FileToken;
    std::string Want;  // the Authorization header sent, "" for none
  };
  const Case cases[] = {
      {"environment over file", {"RUNHOUND_TOKEN=from-env"}, "from-file", "token from-env"},
      {"environment alone", {"RUNHOUND_TOKEN=from-env"}, "", "token from-env"},
      {"empty is unset", {"RUNHOUND_TOKEN="}, "from-file", "token from-file"},
      {"unset", {}, "from-file", "token from-file"},
      {"neither", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::FakeForge f;
    f.On("/api/v1/repos/hound/app/actions/tasks?limit=10&page=1",
         {{.Body = testing::TaskListJSON({})}});
    Runhound rh;
    rh.ConfigFor(f.URL(), c.FileToken);
    for (const std::string& e : c.Env) rh.Env.push_back(e);
    const RunResult r = rh.Run({"runs", "app"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "no Actions runs\n");
    bool any = false;
    for (const testing::Request& req : f.Requests()) {
      EXPECT_EQ(req.Header("Authorization"), c.Want) << req.Target;
      any = true;
    }
    EXPECT_TRUE(any);
  }
  Runhound first;
  first.Env.push_back("RUNHOUND_TOKEN=from-env");
  EXPECT_EQ(first.Run({"version"}).Status, 0);
  EXPECT_EQ(first.Dir().Read("config.json").find("from-env"), std::string::npos);
}

TEST(Cli, UncreatableConfigFallsBackSilently) {
  Runhound rh;
  rh.Dir().Write("file", "x");
  // A directory that cannot be made (a file stands in the way).
  rh.Env.push_back("RUNHOUND_CONFIG=" + rh.Dir().Path() + "/file/cfg.json");
  const RunResult r = rh.Run({"version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
}

TEST(Cli, ConfigThatIsADirectoryOrGarbageKeepsDefaultsSilently) {
  Runhound rh;
  std::filesystem::create_directories(rh.ConfigPath());
  RunResult r = rh.Run({"version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");

  Runhound garbage;
  garbage.Config(std::string(10 << 20, '{'));
  r = garbage.Run({"version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
}

TEST(Cli, UnknownCommandWordIsQuotedWithStatus1) {
  struct Case {
    std::string Word;
    std::string Want;
  };
  const Case cases[] = {
      {"Runs", "\"Runs\""},
      {"bad\tword\x01", "\"bad\\tword\\x01\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Word);
    Runhound rh;
    rh.Config("{}");
    const RunResult r = rh.Run({c.Word});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "runhound: unknown command " + c.Want + " \xe2\x80\x94 run 'runhound help'\n");
  }
}

TEST(Cli, FailedWriteToStandardOutputIsReported) {
  Runhound rh;
  rh.Config("{}");
  const RunResult r = testing::RunProgram(
      {"/bin/sh", "-c", "exec \"$0\" help > /dev/full", testing::BinaryPath()}, rh.Env);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "runhound: writing standard output: No space left on device\n");
}

// A reader that goes away before the output is all written (head, a pager
// quit early) ends the program as it ends any filter in a pipeline: killed
// by SIGPIPE, which the shell reports as status 141, with nothing on
// standard error, even when whoever started it had the signal ignored. The
// output is many times what a pipe holds, so the program meets the closed
// pipe however the two processes are scheduled.
TEST(Cli, ClosedPipeEndsBySigpipeQuietly) {
  testing::FakeForge f;
  std::vector<gitea::Task> tasks;
  for (int64_t id = 5000; id > 0; --id) {
    gitea::Task t;
    t.ID = id;
    t.RunNumber = (id + 3) / 4;
    t.Name = "build";
    t.Status = "success";
    tasks.push_back(t);
  }
  testing::ServeGiteaTasks(f, "hound", "app", tasks, testing::Gitea::k1_26);
  f.On("/hound/app/actions/runs/1250/jobs/0/logs",
       {{.ContentType = "text/plain", .Body = testing::BigBody(1 << 20)}});
  Runhound rh;
  rh.ConfigFor(f.URL());
  struct Case {
    std::string Name;
    std::string Pipeline;  // $0 is the binary
  };
  const Case cases[] = {
      {"log, reader gone after a few bytes", "\"$0\" log app 1250 | head -c 10 >/dev/null"},
      {"log, reader that reads nothing", "\"$0\" log app 1250 | true"},
      {"runs table, reader gone after a few bytes",
       "\"$0\" runs app --limit 0 | head -c 10 >/dev/null"},
      {"log, SIGPIPE ignored by the caller",
       "trap '' PIPE; \"$0\" log app 1250 | head -c 10 >/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const RunResult r = testing::RunProgram(
        {"/bin/bash", "-c", c.Pipeline + "; echo \"${PIPESTATUS[0]}\"", testing::BinaryPath()},
        rh.Env);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "141\n");
    EXPECT_EQ(r.Err, "");
  }
}

}  // namespace
