// HTTPClient against the loopback test forge: redirects, the authorization
// along them, schemes, gzip, read bounds, time-outs, the budget, proxies,
// requests under way together and the POST method.
#include "base/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "testing/env_guard.h"
#include "testing/fake_forge.h"

namespace base {
namespace {

using testing::Answer;
using testing::FakeForge;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A bound above every body these tests send.
constexpr size_t kWhole = 64 * 1024 * 1024;
constexpr BodyLimits kLimits{kWhole, kRefusalExcerpt, kRefusalExcerpt};

struct HTTPClientTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(forge.Running());
    // A proxy from the environment would take loopback requests elsewhere.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      env.Set(name, nullptr);
    }
  }

  testing::EnvGuard env;
  FakeForge forge;
};

// The authorization goes out as given, whatever its scheme.
TEST_F(HTTPClientTest, AuthorizationFollowsRedirectsOnlyToTheSameHostOrASubdomain) {
  FakeForge other;  // the same host on another port
  ASSERT_TRUE(other.Running());
  const std::string otherPort = std::to_string(other.Port());
  const std::string port = std::to_string(forge.Port());
  // Each chain starts at /a on `base`; `sent` says for each request in turn
  // whether it carried the authorization.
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
      {"same host, other case",
       forge.LocalhostURL(),
       {"http://LocalHost:" + port + "/b"},
       {true, true}},
      {"same host, other port",
       forge.LocalhostURL(),
       {"http://localhost:" + otherPort + "/b"},
       {true, false}},
      {"relative location", forge.URL(), {"/b"}, {true, true}},
  };
  HTTPClient http(Seconds(10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge& last = c.Name.ends_with("other port") ? other : forge;
    const std::vector<std::string> targets = {"/a", "/b", "/c"};
    for (size_t i = 0; i < c.Hops.size(); ++i) {
      forge.On(targets[i], {{.Status = 302, .Location = c.Hops[i]}});
    }
    last.On(targets[c.Hops.size()], {{.Body = "arrived"}});
    const size_t forgeBefore = forge.Requests().size();
    const size_t otherBefore = other.Requests().size();

    auto [resp, err] = http.Get(c.Base + "/a", "Bearer s3cret", kLimits);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(resp.Body, "arrived");

    // This chain's requests in the order made: the other forge's come last.
    const std::vector<testing::Request> forgeReqs = forge.Requests();
    const std::vector<testing::Request> otherReqs = other.Requests();
    std::vector<testing::Request> reqs;
    for (size_t i = forgeBefore; i < forgeReqs.size(); ++i) reqs.push_back(forgeReqs[i]);
    for (size_t i = otherBefore; i < otherReqs.size(); ++i) reqs.push_back(otherReqs[i]);
    ASSERT_EQ(reqs.size(), c.Sent.size());
    for (size_t i = 0; i < c.Sent.size(); ++i) {
      const testing::Request& r = reqs[i];
      SCOPED_TRACE(r.Target);
      EXPECT_EQ(r.HasHeader("Authorization"), c.Sent[i]);
      if (c.Sent[i]) {
        EXPECT_EQ(r.Header("Authorization"), "Bearer s3cret");
      }
    }
    forge.On("/b", {});
    forge.On("/c", {});
  }
}

TEST_F(HTTPClientTest, NoAuthorizationSendsNoHeader) {
  forge.On("/a", {{.Body = "open"}});
  HTTPClient http(Seconds(10));
  auto [resp, err] = http.Get(forge.URL() + "/a", "", kLimits);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(forge.Requests().size(), 1u);
  EXPECT_FALSE(forge.Requests()[0].HasHeader("Authorization"));
}

// A line end in the authorization would add header lines to the request.
TEST_F(HTTPClientTest, AuthorizationWithAControlCharacterIsRefusedBeforeAnyRequest) {
  forge.On("/a", {{.Body = "open"}});
  HTTPClient http(Seconds(5));
  for (const char* value : {"token s3cret\r\nX-Injected: yes", "token s3\tcret", "token \x7f"}) {
    SCOPED_TRACE(value);
    auto [resp, err] = http.Get(forge.URL() + "/a", value, {});
    EXPECT_EQ(err.Message(), "authorization contains a control character");
    EXPECT_THAT(err.Message(), Not(HasSubstr("s3")));
  }
  EXPECT_EQ(forge.Requests().size(), 0u);
}

TEST_F(HTTPClientTest, FollowsNineRedirectsAndStopsAtTheTenth) {
  for (int n : {9, 10}) {
    SCOPED_TRACE(n);
    FakeForge f;
    // /a → /hop/1 → ... → /hop/n; relative and absolute locations mixed.
    f.On("/a", {{.Status = 301, .Location = "/hop/1"}});
    const int codes[] = {302, 303, 307, 308};
    for (int i = 1; i < n; ++i) {
      std::string next = Format("/hop/%d", i + 1);
      f.On(Format("/hop/%d", i),
           {{.Status = codes[i % 4], .Location = i % 2 ? "{base}" + next : next}});
    }
    f.On(Format("/hop/%d", n), {{.Body = "the end"}});
    HTTPClient http(Seconds(10));
    auto [resp, err] = http.Get(f.URL() + "/a", "token t", kLimits);
    EXPECT_EQ(f.Requests().size(), 10u);
    if (n == 9) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(resp.Body, "the end");
      EXPECT_TRUE(f.Requests().back().HasHeader("Authorization"));
    } else {
      EXPECT_EQ(err.Message(), Format("Get %q: stopped after 10 redirects", f.URL() + "/hop/10"));
      EXPECT_THAT(err.Message(), EndsWith("stopped after 10 redirects"));
    }
  }
}

TEST_F(HTTPClientTest, OnlyHTTPAndHTTPSAreFollowed) {
  struct Case {
    std::string URL;
    std::string Location;
    std::string Want;
  };
  const Case cases[] = {
      {forge.URL() + "/a", "file:///etc/passwd",
       R"(Get "file:///etc/passwd": unsupported protocol scheme "file")"},
      {forge.URL() + "/a", "ftp://127.0.0.1/x",
       R"(Get "ftp://127.0.0.1/x": unsupported protocol scheme "ftp")"},
      {"file:///etc/a?x=1", "", R"(Get "file:///etc/a?x=1": unsupported protocol scheme "file")"},
  };
  HTTPClient http(Seconds(10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Location.empty() ? c.URL : c.Location);
    forge.On("/a", {{.Status = 302, .Location = c.Location}});
    EXPECT_EQ(http.Get(c.URL, "", kLimits).Err.Message(), c.Want);
  }
  EXPECT_EQ(forge.Requests().size(), 2u);  // none for the file: address
  EXPECT_THAT(http.Get("not a url/a", "", kLimits).Err.Message(),
              StartsWith(R"(Get "not a url/a": )"));
}

TEST_F(HTTPClientTest, GzipAnswersArriveDecompressed) {
  forge.On("/list", {{.Body = R"({"rows": [1, 3, 2]})", .Gzip = true}});
  const std::string log = testing::BigBody(200000);
  forge.On("/log", {{.ContentType = "text/plain", .Body = log, .Gzip = true, .Chunked = true}});
  HTTPClient http(Seconds(10));
  auto [list, err] = http.Get(forge.URL() + "/list", "", kLimits);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(list.Body, R"({"rows": [1, 3, 2]})");
  auto [resp, logErr] = http.Get(forge.URL() + "/log", "", kLimits);
  ASSERT_FALSE(logErr) << logErr.Message();
  EXPECT_EQ(resp.Body, log);
  EXPECT_EQ(resp.StatusLine, "200 OK");
  EXPECT_EQ(resp.Header("content-encoding"), "gzip");
}

// Bodies sent as they are with the given Content-Encoding, so a gzip stream
// can be cut or damaged inside a complete answer.
TEST_F(HTTPClientTest, GzipBodyMustEndCleanlyAndLimitsCountDecodedBytes) {
  const std::string log = testing::BigBody(300000);
  const std::string gz = testing::Gzip(log);
  std::string badCRC = gz;
  badCRC[gz.size() - 8] = static_cast<char>(~badCRC[gz.size() - 8]);
  const auto coded = [](std::string body, std::string coding = "gzip", int status = 200) {
    return Answer{.Status = status,
                  .Headers = {{"Content-Encoding", std::move(coding)}},
                  .ContentType = "text/plain",
                  .Body = std::move(body)};
  };
  forge.On("/moved", {{.ContentType = "text/plain", .Body = "moved here\n"}});
  Answer redirect = coded(gz.substr(0, 100), "gzip", 302);
  redirect.Location = "/moved";
  const std::string get = Format("Get %q: ", forge.URL() + "/log");
  struct Case {
    const char* Name;
    Answer Ans;
    size_t Limit;
    std::string Want;  // the body, or the failure when WantErr
    bool WantErr = false;
    bool WantTruncated = false;
    long WantStatus = 200;
  };
  const Case cases[] = {
      {"whole", coded(gz), kWhole, log},
      {"whole, chunked",
       {.ContentType = "text/plain", .Body = log, .Gzip = true, .Chunked = true},
       kWhole,
       log},
      {"two members", coded(gz + testing::Gzip("one more\n")), kWhole, log + "one more\n"},
      {"no bytes", coded(""), kWhole, ""},
      {"cut in the data", coded(gz.substr(0, gz.size() / 2)), kWhole, get + "unexpected EOF", true},
      {"cut in the trailer", coded(gz.substr(0, gz.size() - 4)), kWhole, get + "unexpected EOF",
       true},
      {"CRC byte flipped", coded(badCRC), kWhole, get + "gzip: invalid checksum", true},
      {"not gzip at all", coded(log), kWhole, get + "gzip: invalid header", true},
      {"limit below the text", coded(gz), 100000, log.substr(0, 100000), false, true},
      {"limit at the text", coded(gz), log.size(), log},
      {"limit reached before the cut", coded(gz.substr(0, gz.size() - 4)), 100000,
       log.substr(0, 100000), false, true},
      // A refusal's body is decoded too, up to its own limit.
      {"refusal", coded(testing::Gzip(" no entry\n"), "gzip", 403), kWhole, " no entry\n", false,
       false, 403},
      {"refusal, cut", coded(testing::Gzip("no entry").substr(0, 12), "gzip", 403), kWhole,
       get + "unexpected EOF", true},
      {"refusal past its limit", coded(gz, "gzip", 500), kWhole, log.substr(0, kRefusalExcerpt),
       false, true, 500},
      {"followed redirect with a cut body", redirect, kWhole, "moved here\n"},
      {"coding in capitals", coded(gz, "GZIP"), kWhole, log},
      // Only "gzip" is decoded; other codings come as they were sent.
      {"x-gzip", coded(gz, "x-gzip"), kWhole, gz},
      {"gzip twice", coded(gz, "gzip, gzip"), kWhole, gz},
      {"deflate", coded(gz, "deflate"), kWhole, gz},
      {"br", coded("not brotli", "br"), kWhole, "not brotli"},
  };
  HTTPClient http(Seconds(10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On("/log", {c.Ans});
    const BodyLimits limits{c.Limit, kRefusalExcerpt, kRefusalExcerpt};
    auto [resp, err] = http.Get(forge.URL() + "/log", "", limits);
    if (c.WantErr) {
      EXPECT_EQ(err.Message(), c.Want);
      continue;
    }
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(resp.Status, c.WantStatus);
    EXPECT_TRUE(resp.Body == c.Want) << resp.Body.size() << " bytes, want " << c.Want.size();
    EXPECT_EQ(resp.Truncated, c.WantTruncated);
    // The buffer grows with the text but never past the limit.
    const size_t limit = c.WantStatus < 300 ? c.Limit : kRefusalExcerpt;
    EXPECT_LE(resp.Body.capacity(), std::max<size_t>(limit, 15));
  }
}

TEST_F(HTTPClientTest, ReadsSuccessfulBodiesUpToTheLimit) {
  const std::string body = testing::BigBody(3 << 20);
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
      {"/big", kWhole, body.size(), false},     {"/big", body.size(), body.size(), false},
      {"/big", 1 << 20, 1 << 20, true},         {"/big", 1, 1, true},
      {"/big/chunked", 1000, 1000, true},       {"/big/chunked", kWhole, body.size(), false},
      {"/big/stalled", 1 << 20, 1 << 20, true},
  };
  HTTPClient http(Seconds(5));
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("%s limit %d", c.Path, c.Limit));
    auto [resp, err] = http.Get(forge.URL() + c.Path, "", {c.Limit, kRefusalExcerpt, 0});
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

TEST_F(HTTPClientTest, TransportFailuresNameTheAddressButNeverTheAuthorization) {
  std::string closedURL;
  {
    FakeForge gone;
    closedURL = gone.URL();
  }
  forge.On("/stall", {{.Body = testing::BigBody(1000), .StallAfter = 10}});
  // Hops of 120 ms each pass a 200 ms time-out that none passes alone.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HTTPClient http(Millis(200));
    auto [resp, err] = http.Get(c.Base + c.Path, "token s3cret", kLimits);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), StartsWith(Format("Get %q: ", c.Base + c.Path)));
    EXPECT_THAT(err.Message(), HasSubstr(c.WantPart));
    EXPECT_THAT(err.Message(), Not(HasSubstr("s3cret")));
  }
}

// A budget bounds each request by the time left of it, at most the
// client's own time-out and at least a second; only a time-out that was
// the budget's counts as the budget spent.
TEST_F(HTTPClientTest, BudgetBoundsEachRequest) {
  std::string closedURL;
  {
    FakeForge gone;
    closedURL = gone.URL();
  }
  const auto delayed = [](int millis) {
    return Answer{.Body = "late", .Delay = std::chrono::milliseconds(millis)};
  };
  forge.On("/silent", {delayed(60000)});
  forge.On("/soon", {delayed(300)});
  struct Case {
    std::string Name;
    std::string Base;
    std::string Path;
    Duration Timeout;
    std::optional<Duration> Budget;
    bool WantOK;
    bool WantSpent;
  };
  const Case cases[] = {
      {"cut short by the budget", forge.URL(), "/silent", Seconds(60), Millis(200), false, true},
      {"own time-out comes first", forge.URL(), "/silent", Millis(200), Seconds(30), false, false},
      {"a spent budget still allows a second", forge.URL(), "/soon", Seconds(60), Seconds(0), true,
       false},
      {"a negative budget too", forge.URL(), "/soon", Seconds(60), Seconds(-5), true, false},
      {"no budget", forge.URL(), "/silent", Millis(200), std::nullopt, false, false},
      {"a budget beyond the clock is none", forge.URL(), "/silent", Millis(200),
       Duration(INT64_MAX), false, false},
      {"other failures are no time-out", closedURL, "/x", Seconds(60), Millis(200), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HTTPClient http(c.Timeout);
    if (c.Budget) http.SetBudget(*c.Budget);
    auto [resp, err] = http.Get(c.Base + c.Path, "", kLimits);
    EXPECT_EQ(!err, c.WantOK) << err.Message();
    EXPECT_EQ(http.BudgetSpent(), c.WantSpent);
    if (err) {
      EXPECT_THAT(err.Message(), StartsWith(Format("Get %q: ", c.Base + c.Path)));
    }
  }
}

TEST_F(HTTPClientTest, TransportFailuresNeverShowAPassword) {
  std::string closedURL;
  {
    FakeForge gone;
    closedURL = gone.URL();
  }
  const auto withUser = [](const std::string& url) {
    return "http://user:secret@" + url.substr(std::string("http://").size());
  };
  const std::string loop = withUser(forge.URL()) + "/loop";
  forge.On("/loop", {{.Status = 302, .Location = loop}});
  forge.On("/ftp", {{.Status = 302, .Location = "ftp://user:secret@127.0.0.1/x"}});
  forge.On("/stall", {{.Body = testing::BigBody(1000), .StallAfter = 10}});
  struct Case {
    std::string Name;
    std::string Base;
    std::string Path;
    std::string Want;  // the start of the message
  };
  const Case cases[] = {
      {"refused", withUser(closedURL), "/x",
       Format("Get %q: ", "http://user:***@" + closedURL.substr(7) + "/x")},
      {"stalled body", withUser(forge.URL()), "/stall",
       Format("Get %q: ", "http://user:***@" + forge.URL().substr(7) + "/stall")},
      {"redirect to another scheme", forge.URL(), "/ftp",
       R"(Get "ftp://user:***@127.0.0.1/x": unsupported protocol scheme "ftp")"},
      {"too many redirects", forge.URL(), "/loop",
       Format("Get %q: stopped after 10 redirects",
              "http://user:***@" + forge.URL().substr(7) + "/loop")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    HTTPClient http(Millis(500));
    auto [resp, err] = http.Get(c.Base + c.Path, "", kLimits);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), StartsWith(c.Want));
    EXPECT_THAT(err.Message(), Not(HasSubstr("secret")));
  }
}

TEST_F(HTTPClientTest, HonoursTheProxyVariables) {
  // The forge plays the proxy: it sees the absolute address of a host that
  // does not resolve.
  const std::string target = "http://forge.invalid/a/b?c=1";
  forge.On(target, {{.Body = "by way of the proxy"}});
  env.Set("http_proxy", forge.URL().c_str());
  HTTPClient http(Seconds(10));
  auto [resp, err] = http.Get(target, "", kLimits);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(resp.Body, "by way of the proxy");
  ASSERT_EQ(forge.Requests().size(), 1u);
  EXPECT_EQ(forge.Requests()[0].Target, target);
}

// Requests started together are answered in whatever order the server
// finishes them; each Finish gets its own request's answer, redirects and
// refusals included, and the connections they opened serve the next round.
TEST(HTTPClientTogether, EachRequestGetsItsOwnAnswerWhateverOrderTheyArrive) {
  FakeForge f;
  ASSERT_TRUE(f.Running());
  using std::chrono::milliseconds;
  f.On("/slow", {{.Body = "slow", .Delay = milliseconds(60)}, {.Body = "slow again"}});
  f.On("/middle", {{.Body = "middle", .Delay = milliseconds(30)}, {.Body = "middle again"}});
  f.On("/moved", {{.Status = 302, .Location = "{base}/fast"}, {.Body = "moved again"}});
  f.On("/fast", {{.Body = "fast"}});
  f.On("/gone", {{.Status = 404, .ContentType = "text/plain", .Body = "no such thing"},
                 {.Body = "gone again"}});
  HTTPClient http(Seconds(5));
  const BodyLimits limits{1024, 1024, 1024};
  struct Sent {
    std::string Path;
    std::string WantBody;
    long WantStatus;
  };
  const std::vector<Sent> sent = {{"/slow", "slow", 200},
                                  {"/middle", "middle", 200},
                                  {"/moved", "fast", 200},
                                  {"/gone", "no such thing", 404}};
  std::vector<HTTPClient::Ticket> tickets;
  for (const Sent& s : sent) {
    tickets.push_back(http.Start(f.URL() + s.Path, "token s3cret", limits));
  }
  // Finished first to last, the first answering last, then the other way.
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(sent[i].Path);
    auto [resp, err] = http.Finish(tickets[i]);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(resp.Status, sent[i].WantStatus);
    EXPECT_EQ(resp.Body, sent[i].WantBody);
  }
  EXPECT_EQ(http.Finish(tickets[0]).Err.Message(), "no such request under way");
  const size_t opened = f.Connections();
  EXPECT_LE(opened, sent.size());
  tickets.clear();
  for (const char* path : {"/slow", "/middle", "/moved", "/gone"}) {
    tickets.push_back(http.Start(f.URL() + path, "token s3cret", limits));
  }
  const std::vector<std::string> again = {"slow again", "middle again", "moved again",
                                          "gone again"};
  for (size_t i = sent.size(); i-- > 0;) {
    auto [resp, err] = http.Finish(tickets[i]);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(resp.Body, again[i]);
  }
  EXPECT_EQ(f.Connections(), opened);
  for (const testing::Request& r : f.Requests())
    EXPECT_EQ(r.Header("Authorization"), "token s3cret");
}

// The memory a body's buffer took: none while the text fits in the string
// itself.
size_t heldBy(const std::string& body) {
  return body.capacity() > std::string().capacity() ? body.capacity() : 0;
}

// Answers sent together share the bound the client was made with: small
// gzip bodies that inflate to 3 MiB each cannot be held at once under a
// bound of 4 MiB, whatever each one's own limit. Two arrive whole while the
// client waits out a third that never answers; the two it then holds come
// to at most the bound between them, the one that would have passed it cut
// there. Without a bound, each has only its own.
TEST(HTTPClientTogether, AnswersHeldAtOnceShareTheClientsBound) {
  FakeForge f;
  ASSERT_TRUE(f.Running());
  constexpr size_t kInflated = 3 * 1024 * 1024;
  constexpr size_t kBound = 4 * 1024 * 1024;
  const std::string gz = testing::Gzip(std::string(kInflated, ' '));
  const Answer inflating{.Headers = {{"Content-Encoding", "gzip"}}, .Body = gz};
  f.On("/a", {inflating});
  f.On("/b", {inflating});
  f.On("/silent", {{.Body = "never", .StallAfter = 0}});
  for (const bool bounded : {true, false}) {
    SCOPED_TRACE(bounded ? "bounded" : "unbounded");
    HTTPClient http(Seconds(2), Seconds(60), bounded ? kBound : HTTPClient::kNoHeldLimit);
    const HTTPClient::Ticket a = http.Start(f.URL() + "/a", "", kLimits);
    const HTTPClient::Ticket b = http.Start(f.URL() + "/b", "", kLimits);
    const HTTPClient::Ticket silent = http.Start(f.URL() + "/silent", "", kLimits);
    EXPECT_THAT(http.Finish(silent).Err.Message(), HasSubstr("timed out"));
    size_t held = 0;
    int cut = 0;
    for (const HTTPClient::Ticket t : {a, b}) {
      auto [resp, err] = http.Finish(t);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(resp.Body.find_first_not_of(' '), std::string::npos);
      EXPECT_EQ(resp.Body.size() < kInflated, resp.Truncated);
      held += heldBy(resp.Body);
      cut += resp.Truncated ? 1 : 0;
    }
    if (bounded) {
      EXPECT_LE(held, kBound);
      EXPECT_GE(cut, 1);
    } else {
      EXPECT_EQ(cut, 0);
    }
    // Once taken, an answer no longer counts: the next has the whole bound.
    auto [again, err] = http.Get(f.URL() + "/a", "", kLimits);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(again.Body.size(), kInflated);
    EXPECT_FALSE(again.Truncated);
  }
}

TEST(HTTPClientMethods, PostSendsAnEmptyBodyAndARedirectOtherThan307Or308MakesItAGet) {
  struct Case {
    int Status;
    std::string WantSecond;  // the method of the request the redirect leads to
  };
  const Case cases[] = {{301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Status);
    FakeForge forge;
    ASSERT_TRUE(forge.Running());
    forge.On("/a", {Answer{.Status = c.Status, .Location = "{base}/b"}});
    forge.On("/b", {Answer{.Status = 201, .Body = "{}"}});
    forge.On("/c", {Answer{.Body = "{}"}});
    HTTPClient http(Seconds(10));
    const BodyLimits limits{1024, 1024, 1024};
    Result<Response> posted =
        http.Finish(http.Start(forge.URL() + "/a", "", limits, nullptr, {}, Method::kPost));
    ASSERT_FALSE(posted.Err) << posted.Err.Message();
    EXPECT_EQ(posted.Value.Status, 201);
    // The handle goes back to the pool: the next request is a GET again.
    Result<Response> got = http.Get(forge.URL() + "/c", "", limits);
    ASSERT_FALSE(got.Err) << got.Err.Message();
    const std::vector<testing::Request> seen = forge.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Method, "POST");
    EXPECT_EQ(seen[0].Body, "");
    EXPECT_EQ(seen[1].Method, c.WantSecond);
    EXPECT_EQ(seen[1].Body, "");
    EXPECT_EQ(seen[2].Method, "GET");
  }
}

}  // namespace
}  // namespace base
