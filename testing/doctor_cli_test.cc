// The doctor command as the built binary: against the scripted Gitea of
// every version, anonymous and with a token, with configurations that go
// wrong in their own places, and with a stand-in ssh for the log store.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"
#include "testing/gitea_callers.h"

namespace {

using testing::Done;
using testing::FakeForge;
using testing::Gitea;
using testing::Caller;
using testing::Runhound;
using testing::RunResult;
using testing::ScratchDir;

// Each line's check name and level ("ok", "warn", "FAIL").
std::map<std::string, std::string> levels(const std::string& out) {
  std::map<std::string, std::string> got;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    const std::string level = line.substr(0, line.find(' '));
    const size_t name = line.find_first_not_of(' ', level.size());
    const size_t colon = line.find(": ", name);
    if (name == std::string::npos || colon == std::string::npos) continue;
    got[line.substr(name, colon - name)] = level;
  }
  return got;
}

// The line of check `name`, "" without one.
std::string lineOf(const std::string& out, const std::string& name) {
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    if (line.find("  " + name + ": ") != std::string::npos) return line;
  }
  return "";
}

// A run of two jobs a runner took, on the scripted Gitea.
void serveApp(FakeForge& f, Gitea v) {
  testing::ServeGitea(
      f, "hound", "app",
      {{{40, 7, "title", {Done(81, "build", "success", 70), Done(82, "lint", "failure", 71)}}}}, v);
}

struct DoctorTest : testing::Test {
  void SetUp() override {
    rh.Env.push_back("PATH=" + bin.Path() + ":/usr/bin:/bin");
    // The stand-in ssh: records its words, and finds the store's directory.
    ssh("for a in \"$@\"; do printf '%s\\n' \"$a\"; done >'" + bin.Path() + "/argv'\nexit 0\n");
  }
  void ssh(const std::string& script) const { bin.Write("ssh", "#!/bin/sh\n" + script, 0755); }

  ScratchDir bin;
  Runhound rh;
};

// Which routes answer, version by version and caller by caller: the lists
// need a token (on 1.25 the owner's); a run's jobs need its ID, which the
// run list gives, and from 1.26 a task's address; the API log route is
// keyed by the job ID those lists give, and asked only with a token; the
// web log route answers every caller of a public repository. Forgejo is
// asked no run route.
TEST_F(DoctorTest, NamesTheRoutesThatAnswerForEachVersionAndCaller) {
  std::vector<Caller> callers = testing::everyCaller();
  for (Gitea v : {Gitea::kForgejo11, Gitea::kForgejo15}) {
    callers.push_back({v, ""});
    callers.push_back({v, "secret"});
  }
  for (const Caller& c : callers) {
    SCOPED_TRACE(testing::name(c));
    FakeForge f;
    serveApp(f, c.Version);
    rh.ConfigFor(f.URL(), c.Token);
    const RunResult r = rh.Run({"doctor", "app"});
    EXPECT_EQ(r.Status, 0) << r.Out;
    EXPECT_EQ(r.Err, "");
    const bool token = !c.Token.empty();
    const bool owner =
        c.Version == Gitea::k1_25 || c.Version == Gitea::k1_26 || c.Version == Gitea::k1_27;
    const bool byID = c.Version == Gitea::k1_26 || c.Version == Gitea::k1_27;
    const bool lists = token && owner;
    const std::map<std::string, bool> want = {
        {"app task list", true},      {"app run list", lists},
        {"app job list", lists},      {"app run's jobs", lists || byID},
        {"app API log route", lists}, {"app web log route", true},
    };
    const std::map<std::string, std::string> got = levels(r.Out);
    for (const auto& [route, answers] : want) {
      SCOPED_TRACE(route);
      ASSERT_TRUE(got.contains(route)) << r.Out;
      EXPECT_EQ(got.at(route), answers ? "ok" : "warn") << r.Out;
    }
    EXPECT_EQ(got.at("server"), "ok");
    EXPECT_EQ(got.at("clock"), "ok") << r.Out;
    EXPECT_EQ(got.at("log store"), "ok") << r.Out;
    const std::string whose = c.Version == Gitea::k1_25OwnerOnly ? "visitor" : "hound";
    EXPECT_EQ(lineOf(r.Out, "token"),
              token ? "ok    token: from the file, accepted: it is " + whose + "'s"
                    : "warn  token: none, so anonymous: private repositories, the run and job "
                      "lists and the API log route need one; fix: set \"token\" in the "
                      "configuration, or RUNHOUND_TOKEN")
        << r.Out;
    EXPECT_TRUE(lineOf(r.Out, "server")
                    .ends_with(c.Version == Gitea::kForgejo11 || c.Version == Gitea::kForgejo15
                                   ? testing::GiteaVersionText(c.Version) +
                                         " (read as Gitea 1.23: its run routes are not asked)"
                                   : "Gitea " + testing::GiteaVersionText(c.Version)))
        << r.Out;
  }
}

// A configuration that goes wrong says where, and what applies instead;
// the other commands still say nothing about it.
TEST_F(DoctorTest, ConfigurationProblemsAreToldWithTheirPlace) {
  FakeForge f;
  serveApp(f, Gitea::k1_26);
  const std::string path = rh.ConfigPath();
  const std::string where = path + " (RUNHOUND_CONFIG names it)";
  rh.Config("{\"url\": \"" + f.URL() +
            "\",\n"
            "  \"tokn\": \"x\",\n"
            "  \"log_dir\": 5,\n"
            "  \"heavy_repos\": [\"app\", true]}\n");
  RunResult r = rh.Run({"doctor", "app"});
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_TRUE(r.Out.starts_with(
      "ok    config: " + where + ", read\n" +
      "warn  config: line 2, column 3: unknown key \"tokn\", ignored; fix: correct or remove it\n"
      "warn  config: line 3, column 14: \"log_dir\" is a number, not a string: the default "
      "\"/srv/storage1/gitea/actions_log\" applies; fix: correct or remove it\n"
      "warn  config: line 4, column 26: heavy_repos element 1 is a boolean, not a string: the "
      "default name \"kernel-build\" stands there; fix: correct or remove it\n"))
      << r.Out;
  EXPECT_EQ(levels(r.Out).at("app task list"), "ok") << r.Out;
  EXPECT_EQ(rh.Run({"runs", "app"}).Err, "");

  rh.Config("{\"url\": \"" + f.URL() + "\",\n  \"owner\" \"hound\"}\n");
  r = rh.Run({"doctor", "app"});
  EXPECT_EQ(r.Status, 1);
  // The parser tells the place where it found the fault: the end of the
  // string where a colon belongs.
  EXPECT_EQ(r.Out, "FAIL  config: " + where +
                       ": not JSON: parse error at line 2, column 17: syntax error while parsing "
                       "object separator - unexpected string literal; expected ':': every "
                       "default applies, silently for the other commands; fix: correct the file\n"
                       "FAIL  server: not checked: the configuration does not apply, and the "
                       "defaults name another site's server and log store\n");
  const RunResult quiet = rh.Run({"runs", "app"});
  EXPECT_EQ(quiet.Err.find("config"), std::string::npos) << quiet.Err;

  // A missing file is told, and doctor does not create it.
  Runhound fresh;
  fresh.Env.push_back(rh.Env.back());
  r = fresh.Run({"doctor", "app"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(r.Out.starts_with("FAIL  config: " + fresh.ConfigPath() +
                                " (RUNHOUND_CONFIG names it) does not exist"))
      << r.Out;
  EXPECT_FALSE(std::filesystem::exists(fresh.ConfigPath()));
}

// Where the token came from, whether the server takes it and whose it is;
// never the token itself.
TEST_F(DoctorTest, TokenIsToldByItsSourceAndUserNeverShown) {
  struct Case {
    std::string Name;
    std::string FileToken, EnvToken;
    int UserStatus;   // what /api/v1/user answers; 0 leaves it to the scripted Gitea
    bool AllRefused;  // every API route answers 401, as Gitea does for a token it does not know
    std::string Want;
    int Status;
  };
  const Case cases[] = {
      {"environment over file", "file-secret", "env-secret", 0, false,
       "ok    token: from RUNHOUND_TOKEN, accepted: it is hound's", 0},
      {"no read:user scope", "file-secret", "", 403, false,
       "warn  token: from the file, accepted, but whose it is the server will not say (403: the "
       "token lacks the read:user scope); fix: none needed, unless you want to see it here",
       0},
      {"unknown token", "file-secret", "", 0, true,
       "FAIL  token: from the file, refused (401): the server knows no such token; fix: make a "
       "new one in the user's settings (Applications) and set it",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge f;
    if (c.AllRefused) {
      f.Serve([](const testing::Request& req) -> std::optional<testing::Answer> {
        if (!req.Target.starts_with("/api/")) return std::nullopt;
        return testing::GiteaError(401, "invalid username, password or token");
      });
    }
    if (c.UserStatus != 0) {
      const int status = c.UserStatus;
      f.Serve([status](const testing::Request& req) -> std::optional<testing::Answer> {
        if (req.Target != "/api/v1/user") return std::nullopt;
        return testing::GiteaError(status, "token does not have at least one of required scope(s)");
      });
    }
    serveApp(f, Gitea::k1_26);
    Runhound one;
    one.Env.push_back(rh.Env.back());
    one.ConfigFor(f.URL(), c.FileToken);
    if (!c.EnvToken.empty()) one.Env.push_back("RUNHOUND_TOKEN=" + c.EnvToken);
    const RunResult r = one.Run({"doctor", "app"});
    EXPECT_EQ(lineOf(r.Out, "token"), c.Want) << r.Out;
    EXPECT_EQ(r.Status, c.Status) << r.Out;
    EXPECT_EQ(r.Out.find("secret"), std::string::npos) << r.Out;
  }
}

TEST_F(DoctorTest, UnreachableServerFailsAndSkipsWhatNeedsIt) {
  rh.ConfigFor("http://127.0.0.1:9", "", {"app"});
  const RunResult r = rh.Run({"doctor"});
  EXPECT_EQ(r.Status, 1);
  const std::map<std::string, std::string> got = levels(r.Out);
  EXPECT_EQ(got.at("server"), "FAIL") << r.Out;
  EXPECT_FALSE(got.contains("token"));
  EXPECT_FALSE(got.contains("app task list"));
  // With no log route answering, the log store is all log has.
  EXPECT_EQ(got.at("log store"), "ok");
}

TEST_F(DoctorTest, ClockDifferenceFromTheServersDate) {
  FakeForge f;
  f.Serve([](const testing::Request& req) -> std::optional<testing::Answer> {
    if (req.Target != "/api/v1/version") return std::nullopt;
    testing::Answer a{.Body = "{\"version\":\"1.26.3\"}"};
    a.Headers.emplace_back("Date", testing::HTTPDate(std::time(nullptr) - 7200));
    return a;
  });
  serveApp(f, Gitea::k1_26);
  rh.ConfigFor(f.URL());
  const RunResult r = rh.Run({"doctor", "app"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(lineOf(r.Out, "clock").starts_with("warn  clock: the server's clock is 2h0m"))
      << r.Out;
  EXPECT_NE(lineOf(r.Out, "clock").find("s behind this machine's; fix: keep both in step"),
            std::string::npos)
      << r.Out;
}

// The log store's check is one read-only command, run in batch mode, with
// every value one word; a host ssh would read as an option is never run.
TEST_F(DoctorTest, LogStoreIsCheckedWithOneBatchModeTest) {
  rh.ConfigFor("http://127.0.0.1:9", "", {}, "gitea", "/srv/it's logs");
  RunResult r = rh.Run({"doctor"});
  EXPECT_EQ(lineOf(r.Out, "log store"),
            "ok    log store: ssh gitea answers without a prompt, and /srv/it's logs is a "
            "directory there");
  EXPECT_EQ(bin.Read("argv"),
            "-o\nBatchMode=yes\n-o\nConnectTimeout=10\ngitea\ntest -d '/srv/it'\\''s logs'\n");

  ssh("echo 'Permission denied (publickey).' >&2\nexit 255\n");
  r = rh.Run({"doctor"});
  EXPECT_EQ(lineOf(r.Out, "log store"),
            "FAIL  log store: ssh gitea fails: Permission denied (publickey).; fix: make 'ssh -o "
            "BatchMode=yes gitea true' work without a prompt (a key in the agent, the host key "
            "known), or set \"log_ssh_host\"");
  ssh("exit 1\n");
  r = rh.Run({"doctor"});
  EXPECT_TRUE(lineOf(r.Out, "log store")
                  .starts_with("FAIL  log store: ssh gitea answers, but /srv/it's logs is no "
                               "directory there; fix: set \"log_dir\""))
      << r.Out;

  std::filesystem::remove(bin.Path() + "/argv");
  ssh("touch '" + bin.Path() + "/argv'\n");
  rh.ConfigFor("http://127.0.0.1:9", "", {}, "-oProxyCommand=x");
  r = rh.Run({"doctor"});
  EXPECT_TRUE(lineOf(r.Out, "log store")
                  .starts_with("FAIL  log store: log_ssh_host \"-oProxyCommand=x\" begins with"))
      << r.Out;
  EXPECT_FALSE(std::filesystem::exists(bin.Path() + "/argv"));
}

TEST_F(DoctorTest, JSONDocumentHoldsEveryCheck) {
  FakeForge f;
  serveApp(f, Gitea::k1_26);
  rh.ConfigFor(f.URL(), "secret");
  const RunResult text = rh.Run({"doctor", "app"});
  const RunResult r = rh.Run({"doctor", "app", "--json"});
  EXPECT_EQ(r.Status, 0);
  const nlohmann::json doc = nlohmann::json::parse(r.Out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << r.Out;
  EXPECT_EQ(doc["ok"], true);
  ASSERT_TRUE(doc["checks"].is_array());
  std::set<std::string> names;
  for (const nlohmann::json& c : doc["checks"]) {
    names.insert(c["name"].get<std::string>());
    EXPECT_TRUE(c["status"] == "ok" || c["status"] == "warn") << c.dump();
  }
  std::set<std::string> want;
  for (const auto& [name, level] : levels(text.Out)) want.insert(name);
  EXPECT_EQ(names, want);
}

}  // namespace
