// Client and HTTPClient against the loopback test forge, checked on what
// the forge recorded.
#include "gitea/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "gitea/format.h"
#include "testing/fake_forge.h"

namespace gitea {
namespace {

using forge::Answer;
using forge::FakeForge;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kTasks = "/api/v1/repos/o/r/actions/tasks?limit=30";

// Sets or clears environment variables and puts them back afterwards.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto &[name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string &name, const char *value) {
    if (!saved_.contains(name)) {
      const char *old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::vector<Task> tasksWithIDs(std::initializer_list<int64_t> ids) {
  std::vector<Task> out;
  for (int64_t id : ids) {
    Task t;
    t.ID = id;
    t.RunNumber = id / 2;
    t.Name = Format("job %d", id);
    t.Status = "success";
    out.push_back(t);
  }
  return out;
}

std::vector<int64_t> idsOf(const std::vector<Task> &tasks) {
  std::vector<int64_t> ids;
  for (const Task &t : tasks) ids.push_back(t.ID);
  return ids;
}

struct ClientTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(forge.Running());
    // A proxy from the environment would take loopback requests elsewhere.
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      env.Set(name, nullptr);
    }
  }
  Client client(std::string token = "", Duration timeout = Seconds(10)) {
    return Client::New(forge.URL(), "o", std::move(token), timeout);
  }

  EnvGuard env;
  FakeForge forge;
};

TEST_F(ClientTest, SendsTheTokenOnlyWhenThereIsOne) {
  forge.On(std::string(kTasks), {{.Body = forge::TaskListJSON(tasksWithIDs({1}))}});
  ASSERT_FALSE(client("").Tasks("r", 30).Err);
  ASSERT_FALSE(client("s3cret").Tasks("r", 30).Err);
  std::vector<forge::Request> reqs = forge.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  EXPECT_EQ(reqs[1].Header("Authorization"), "token s3cret");
  EXPECT_THAT(reqs[1].Header("Accept-Encoding"), HasSubstr("gzip"));
}

TEST_F(ClientTest, TokenFollowsRedirectsOnlyToTheSameHostOrASubdomain) {
  FakeForge other;  // another port: the same host for the token's sake
  ASSERT_TRUE(other.Running());
  const std::string body = forge::TaskListJSON(tasksWithIDs({1}));
  const std::string otherPort = std::to_string(other.Port());
  const std::string port = std::to_string(forge.Port());
  // Each chain starts at kTasks on `base`; `sent` says for each request in
  // turn whether it carried the token.
  struct Case {
    std::string Name;
    std::string Base;
    std::vector<std::string> Hops;  // Location of each redirect
    std::vector<bool> Sent;
  };
  const Case cases[] = {
      {"to another host, then back",
       forge.URL(),
       {"{localhost}/b", "{base}/c"},
       {true, false, false}},
      {"to a subdomain",
       forge.LocalhostURL(),
       {"http://api.localhost:" + port + "/b"},
       {true, true}},
      {"to the parent domain", "http://api.localhost:" + port, {"{localhost}/b"}, {true, false}},
      {"same host, other case and port",
       forge.LocalhostURL(),
       {"http://LocalHost:" + otherPort + "/b"},
       {true, true}},
      {"relative location", forge.URL(), {"/b"}, {true, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge &last = c.Name.starts_with("same host") ? other : forge;
    std::vector<std::string> targets = {std::string(kTasks), "/b", "/c"};
    for (size_t i = 0; i < c.Hops.size(); ++i) {
      forge.On(targets[i], {{.Status = 302, .Location = c.Hops[i]}});
    }
    last.On(targets[c.Hops.size()], {{.Body = body}});
    size_t before = forge.Requests().size() + other.Requests().size();

    Client cl = Client::New(c.Base, "o", "s3cret");
    auto [tasks, err] = cl.Tasks("r", 30);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(idsOf(tasks), std::vector<int64_t>{1});

    std::vector<forge::Request> reqs = forge.Requests();
    for (const forge::Request &r : other.Requests()) reqs.push_back(r);
    ASSERT_EQ(reqs.size() - before, c.Sent.size());
    for (size_t i = 0; i < c.Sent.size(); ++i) {
      const forge::Request &r = reqs[before + i];
      SCOPED_TRACE(r.Target);
      EXPECT_EQ(r.HasHeader("Authorization"), c.Sent[i]);
      if (c.Sent[i]) {
        EXPECT_EQ(r.Header("Authorization"), "token s3cret");
      }
    }
    forge.On("/b", {});
    forge.On("/c", {});
  }
}

TEST_F(ClientTest, BuildsAddressesFromTheBaseURL) {
  struct Case {
    std::string Base;
    std::string WantBase;
    std::string WantTarget;
  };
  const Case cases[] = {
      {forge.URL(), forge.URL(), std::string(kTasks)},
      {forge.URL() + "///", forge.URL(), std::string(kTasks)},
      {forge.URL() + "/gitea/", forge.URL() + "/gitea", "/gitea" + std::string(kTasks)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Base);
    forge.On(c.WantTarget, {{.Body = forge::TaskListJSON(tasksWithIDs({1}))}});
    Client cl = Client::New(c.Base, "o", "");
    EXPECT_EQ(cl.BaseURL, c.WantBase);
    EXPECT_FALSE(cl.Tasks("r", 30).Err);
    EXPECT_EQ(forge.Requests().back().Target, c.WantTarget);
  }
}

TEST(PathEscape, PassesTheListedBytesAndEscapesTheRest) {
  struct Case {
    std::string_view In;
    std::string_view Want;
  };
  const Case cases[] = {
      {"abcXYZ019", "abcXYZ019"},
      {"-_.~$&+:=@", "-_.~$&+:=@"},
      {"my repo", "my%20repo"},
      {"a/b", "a%2Fb"},
      {"100%", "100%25"},
      {"?#[]!'()*,;", "%3F%23%5B%5D%21%27%28%29%2A%2C%3B"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"\xff\x01", "%FF%01"},
      {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(PathEscape(c.In), c.Want);
  }
}

TEST_F(ClientTest, EscapesOwnerAndRepositoryInRoutes) {
  const std::string tasks = "/api/v1/repos/my%20org/a%2Fb%25c%C3%A9/actions/tasks?limit=5";
  const std::string releases = "/api/v1/repos/my%20org/a%2Fb%25c%C3%A9/releases?limit=2";
  forge.On(tasks, {{.Body = forge::TaskListJSON({})}});
  forge.On(releases, {{.Body = forge::ReleasesJSON({})}});
  Client cl = Client::New(forge.URL(), "my org", "");
  EXPECT_FALSE(cl.Tasks("a/b%c\xc3\xa9", 5).Err);
  EXPECT_FALSE(cl.Releases("a/b%c\xc3\xa9", 2).Err);
  std::vector<forge::Request> reqs = forge.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Target, tasks);
  EXPECT_EQ(reqs[1].Target, releases);
}

TEST_F(ClientTest, TasksComeNewestFirstAndCutToTheLimit) {
  const std::string body = forge::TaskListJSON(tasksWithIDs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  struct Case {
    int64_t Limit;
    std::vector<int64_t> Want;
  };
  const std::vector<int64_t> all = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  const Case cases[] = {{3, {10, 9, 8}}, {10, all}, {30, all}, {0, all}, {-1, all}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Limit);
    const std::string target = Format("/api/v1/repos/o/r/actions/tasks?limit=%d", c.Limit);
    forge.On(target, {{.Body = body}});
    auto [tasks, err] = client().Tasks("r", c.Limit);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(idsOf(tasks), c.Want);
    EXPECT_EQ(forge.Requests().back().Target, target);
  }
}

TEST_F(ClientTest, ReleasesKeepTheServersOrder) {
  std::vector<Release> want = {
      {"v1", "One", Time::FromUnix(1700000000), {}},
      {"v3", "Three", Time::FromUnix(1700000300, 0, 7200), {{"a.tgz", 10, "http://x/a.tgz"}}},
      {"v2", "Two", Time(), {}},
  };
  forge.On("/api/v1/repos/o/r/releases?limit=1", {{.Body = forge::ReleasesJSON(want)}});
  auto [releases, err] = client().Releases("r", 1);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(releases.size(), 3u);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(releases[i].TagName, want[i].TagName);
    EXPECT_EQ(releases[i].PublishedAt, want[i].PublishedAt);
    EXPECT_EQ(releases[i].Assets.size(), want[i].Assets.size());
  }
}

TEST_F(ClientTest, NotFoundReadsNoBody) {
  // The body never ends: reading any of it would run into the time-out.
  forge.On(std::string(kTasks),
           {{.Status = 404, .Body = forge::BigBody(100000), .StallAfter = 10}});
  auto [tasks, err] = client("", Seconds(5)).Tasks("r", 30);
  EXPECT_EQ(err.Message(), "not found (private repo without token in the config?)");
  EXPECT_TRUE(tasks.empty());
}

TEST_F(ClientTest, RefusalsQuoteTheStatusLineAndABodyExcerpt) {
  const std::string html = "\n\n  <!DOCTYPE html>\n<html><body>" + forge::BigBody(10000);
  std::string excerpt = html.substr(0, 2048);
  excerpt = excerpt.substr(excerpt.find('<'));
  while (excerpt.back() == ' ' || excerpt.back() == '\n') excerpt.pop_back();
  struct Case {
    std::string Name;
    Answer A;
    std::string Want;
  };
  const Case cases[] = {
      {"500 with a long HTML page",
       {.Status = 500, .ContentType = "text/html", .Body = html},
       "gitea answered 500 Internal Server Error: " + excerpt},
      // Only the excerpt is read: the rest of the body never comes.
      {"stalled after the excerpt",
       {.Status = 502, .Body = html, .StallAfter = 4096},
       "gitea answered 502 Bad Gateway: " + excerpt},
      {"reason phrase as sent",
       {.Status = 503, .Reason = "Down For Maintenance", .Body = " back soon \n"},
       "gitea answered 503 Down For Maintenance: back soon"},
      {"empty body", {.Status = 401}, "gitea answered 401 Unauthorized: "},
      {"gzip body",
       {.Status = 403, .Body = "  no entry  ", .Gzip = true},
       "gitea answered 403 Forbidden: no entry"},
      {"redirect without a location",
       {.Status = 302, .Body = "lost"},
       "gitea answered 302 Found: lost"},
      {"304", {.Status = 304}, "gitea answered 304 Not Modified: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On(std::string(kTasks), {c.A});
    auto [tasks, err] = client("", Seconds(5)).Tasks("r", 30);
    EXPECT_EQ(err.Message(), c.Want);
  }
}

TEST_F(ClientTest, BadBodiesFailClearly) {
  struct Case {
    std::string Name;
    Answer A;
    std::string WantStart;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"empty", {}, "unexpected end of JSON input"},
      {"not JSON", {.Body = "<html>hello</html>"}, "invalid JSON"},
      {"cut JSON", {.Body = R"({"workflow_runs": [{"id": 1)"}, "invalid JSON"},
      {"megabytes of garbage", {.Body = std::string(3 << 20, 'x')}, "invalid JSON"},
      {"deeply nested arrays", {.Body = R"({"workflow_runs": )" + deep + "}"}, ""},
      {"body cut by the connection",
       {.Body = forge::TaskListJSON(tasksWithIDs({1, 2})), .TruncateAfter = 20},
       Format("Get %q: ", forge.URL() + std::string(kTasks))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On(std::string(kTasks), {c.A});
    auto [tasks, err] = client().Tasks("r", 30);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), StartsWith(c.WantStart));
  }
}

TEST_F(ClientTest, FollowsNineRedirectsAndStopsAtTheTenth) {
  const std::string body = forge::TaskListJSON(tasksWithIDs({4, 5}));
  for (int n : {9, 10}) {
    SCOPED_TRACE(n);
    FakeForge f;
    // kTasks → /hop/1 → ... → /hop/n; relative and absolute locations mixed.
    f.On(std::string(kTasks), {{.Status = 301, .Location = "/hop/1"}});
    const int codes[] = {302, 303, 307, 308};
    for (int i = 1; i < n; ++i) {
      std::string next = Format("/hop/%d", i + 1);
      f.On(Format("/hop/%d", i),
           {{.Status = codes[i % 4], .Location = i % 2 ? "{base}" + next : next}});
    }
    f.On(Format("/hop/%d", n), {{.Body = body}});
    auto [tasks, err] = Client::New(f.URL(), "o", "t").Tasks("r", 30);
    EXPECT_EQ(f.Requests().size(), 10u);
    if (n == 9) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(idsOf(tasks), (std::vector<int64_t>{5, 4}));
      EXPECT_TRUE(f.Requests().back().HasHeader("Authorization"));
    } else {
      EXPECT_EQ(err.Message(), Format("Get %q: stopped after 10 redirects", f.URL() + "/hop/10"));
      EXPECT_THAT(err.Message(), EndsWith("stopped after 10 redirects"));
    }
  }
}

TEST_F(ClientTest, OnlyHTTPAndHTTPSAreFollowed) {
  struct Case {
    std::string Base;
    std::string Location;
    std::string Want;
  };
  const Case cases[] = {
      {forge.URL(), "file:///etc/passwd",
       R"(Get "file:///etc/passwd": unsupported protocol scheme "file")"},
      {forge.URL(), "ftp://127.0.0.1/x",
       R"(Get "ftp://127.0.0.1/x": unsupported protocol scheme "ftp")"},
      {"file:///etc", "",
       R"(Get "file:///etc/api/v1/repos/o/r/actions/tasks?limit=30": unsupported protocol scheme "file")"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Location.empty() ? c.Base : c.Location);
    forge.On(std::string(kTasks), {{.Status = 302, .Location = c.Location}});
    auto [tasks, err] = Client::New(c.Base, "o", "").Tasks("r", 30);
    EXPECT_EQ(err.Message(), c.Want);
  }
  EXPECT_EQ(forge.Requests().size(), 2u);  // none for the file: base URL
  EXPECT_THAT(Client::New("not a url", "o", "").Tasks("r", 1).Err.Message(),
              StartsWith(R"(Get "not a url/api/v1/repos/o/r/actions/tasks?limit=1": )"));
}

TEST_F(ClientTest, GzipAnswersArriveDecompressed) {
  forge.On(std::string(kTasks),
           {{.Body = forge::TaskListJSON(tasksWithIDs({1, 3, 2})), .Gzip = true}});
  const std::string log = forge::BigBody(200000);
  forge.On("/log", {{.ContentType = "text/plain", .Body = log, .Gzip = true, .Chunked = true}});
  Client cl = client();
  auto [tasks, err] = cl.Tasks("r", 30);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(idsOf(tasks), (std::vector<int64_t>{3, 2, 1}));
  auto [resp, logErr] = cl.get("/log", kLogLimit);
  ASSERT_FALSE(logErr) << logErr.Message();
  EXPECT_EQ(resp.Body, log);
  EXPECT_EQ(resp.StatusLine, "200 OK");
  EXPECT_EQ(resp.Header("content-encoding"), "gzip");
}

TEST_F(ClientTest, ReadsSuccessfulBodiesUpToTheLimit) {
  const std::string body = forge::BigBody(3 << 20);
  forge.On("/big", {{.ContentType = "text/plain", .Body = body}});
  forge.On("/big/chunked", {{.ContentType = "text/plain", .Body = body, .Chunked = true}});
  // The rest of the body never comes: the limit ends the read, not the clock.
  forge.On("/big/stalled", {{.ContentType = "text/plain", .Body = body, .StallAfter = 2 << 20}});
  struct Case {
    std::string Path;
    size_t Limit;
    size_t WantSize;
    bool WantTruncated;
  };
  const Case cases[] = {
      {"/big", kLogLimit, body.size(), false},  {"/big", body.size(), body.size(), false},
      {"/big", 1 << 20, 1 << 20, true},         {"/big", 1, 1, true},
      {"/big/chunked", 1000, 1000, true},       {"/big/chunked", kLogLimit, body.size(), false},
      {"/big/stalled", 1 << 20, 1 << 20, true},
  };
  Client cl = client("", Seconds(5));
  for (const Case &c : cases) {
    SCOPED_TRACE(Format("%s limit %d", c.Path, c.Limit));
    auto [resp, err] = cl.get(c.Path, c.Limit);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(resp.Body.size(), c.WantSize);
    EXPECT_TRUE(std::string_view(body).starts_with(resp.Body));
    EXPECT_EQ(resp.Truncated, c.WantTruncated);
    // Sized from Content-Length up front: no doubling on growth.
    if (c.Path == "/big" && c.WantSize > 1000) {
      EXPECT_EQ(resp.Body.capacity(), c.WantSize);
    }
  }
}

TEST_F(ClientTest, TransportFailuresNameTheAddressButNeverTheToken) {
  std::string closedURL;
  {
    FakeForge gone;
    closedURL = gone.URL();
  }
  forge.On("/stall", {{.Body = forge::BigBody(1000), .StallAfter = 10}});
  // Hops of 120 ms each pass a 200 ms budget that none passes alone.
  const Answer slow{.Status = 302, .Location = "/slow", .Delay = std::chrono::milliseconds(120)};
  forge.On("/slow", {slow});
  struct Case {
    std::string Name;
    std::string Base;
    std::string Path;
    std::string WantPart;
  };
  const Case cases[] = {
      {"refused", closedURL, "/x", "onnect"},
      {"stalled body", forge.URL(), "/stall", "timed out"},
      {"redirect chain past the deadline", forge.URL(), "/slow", "timed out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    Client cl = Client::New(c.Base, "o", "s3cret", Millis(200));
    auto [resp, err] = cl.get(c.Path, kLogLimit);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), StartsWith(Format("Get %q: ", c.Base + c.Path)));
    EXPECT_THAT(err.Message(), HasSubstr(c.WantPart));
    EXPECT_THAT(err.Message(), Not(HasSubstr("s3cret")));
  }
}

TEST_F(ClientTest, ReusesOneConnection) {
  forge.On(std::string(kTasks), {{.Body = forge::TaskListJSON(tasksWithIDs({1}))}});
  forge.On("/api/v1/repos/o/r/releases?limit=3", {{.Body = forge::ReleasesJSON({})}});
  Client cl = client();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(cl.Tasks("r", 30).Err);
  ASSERT_FALSE(cl.Releases("r", 3).Err);
  EXPECT_EQ(forge.Requests().size(), 4u);
  EXPECT_EQ(forge.Connections(), 1u);
}

TEST_F(ClientTest, HonoursTheProxyVariables) {
  // The forge plays the proxy: it sees the absolute address of a host that
  // does not resolve.
  const std::string target = "http://forge.invalid/api/v1/repos/o/r/actions/tasks?limit=30";
  forge.On(target, {{.Body = forge::TaskListJSON(tasksWithIDs({8}))}});
  env.Set("http_proxy", forge.URL().c_str());
  auto [tasks, err] = Client::New("http://forge.invalid", "o", "").Tasks("r", 30);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(idsOf(tasks), std::vector<int64_t>{8});
  ASSERT_EQ(forge.Requests().size(), 1u);
  EXPECT_EQ(forge.Requests()[0].Target, target);
}

struct HTTPSTest : ::testing::Test {
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("runhound-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    pki = forge::MakeTestPKI(dir.string());
    ASSERT_FALSE(pki.CAFile.empty()) << "openssl could not make certificates";
    for (const char *name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY"}) {
      env.Set(name, nullptr);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  forge::TestPKI pki;
  EnvGuard env;
};

TEST_F(HTTPSTest, VerifiesAgainstTheNamedTrustStore) {
  FakeForge f({.CertFile = pki.CertFile, .KeyFile = pki.KeyFile});
  ASSERT_TRUE(f.Running());
  f.On(std::string(kTasks), {{.Body = forge::TaskListJSON(tasksWithIDs({1, 2}))}});
  f.On("/api/v1/repos/o/r/releases?limit=1",
       {{.Status = 302, .Location = "{localhost}/api/v1/repos/o/r/releases?limit=1&x=1"}});
  f.On("/api/v1/repos/o/r/releases?limit=1&x=1",
       {{.Body = forge::ReleasesJSON({{"v1", "", {}, {}}})}});

  auto [none, untrusted] = Client::New(f.URL(), "o", "").Tasks("r", 30);
  ASSERT_TRUE(untrusted);
  EXPECT_THAT(untrusted.Message(), StartsWith(Format("Get %q: ", f.URL() + std::string(kTasks))));
  EXPECT_THAT(untrusted.Message(), HasSubstr("certificate"));

  // The trust store as a file, then as a hashed directory.
  const std::filesystem::path certs = dir / "certs";
  std::filesystem::create_directories(certs);
  std::filesystem::copy_file(pki.CAFile, certs / "ca.pem");
  ASSERT_EQ(std::system(("openssl rehash '" + certs.string() + "' >/dev/null 2>&1").c_str()), 0);
  const std::pair<const char *, std::string> stores[] = {{"SSL_CERT_FILE", pki.CAFile},
                                                         {"SSL_CERT_DIR", certs.string()}};
  for (const auto &[name, value] : stores) {
    SCOPED_TRACE(name);
    EnvGuard store;
    store.Set(name, value.c_str());
    Client cl = Client::New(f.URL(), "o", "");
    auto [tasks, err] = cl.Tasks("r", 30);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(idsOf(tasks), (std::vector<int64_t>{2, 1}));
    auto [releases, relErr] = cl.Releases("r", 1);  // by way of localhost
    ASSERT_FALSE(relErr) << relErr.Message();
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].TagName, "v1");
  }
}

}  // namespace
}  // namespace gitea
