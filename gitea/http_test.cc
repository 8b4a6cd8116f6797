// The HTTP layer through Client against the loopback test forge: redirects,
// the token along them, schemes, gzip, read bounds, time-outs, proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/format.h"
#include "base/http.h"
#include "gitea/client.h"
#include "gitea/client_test.h"
#include "testing/fake_forge.h"

namespace gitea {
namespace {

using client_test::ClientTest;
using client_test::idsOf;
using client_test::kTasks;
using client_test::tasksWithIDs;
using forge::Answer;
using forge::FakeForge;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::EnvGuard;

TEST_F(ClientTest, TokenFollowsRedirectsOnlyToTheSameHostOrASubdomain) {
  FakeForge other;  // the same host on another port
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeForge& last = c.Name.ends_with("other port") ? other : forge;
    std::vector<std::string> targets = {std::string(kTasks), "/b", "/c"};
    for (size_t i = 0; i < c.Hops.size(); ++i) {
      forge.On(targets[i], {{.Status = 302, .Location = c.Hops[i]}});
    }
    last.On(targets[c.Hops.size()], {{.Body = body}});
    const size_t forgeBefore = forge.Requests().size();
    const size_t otherBefore = other.Requests().size();

    Client cl = Client::New(c.Base, "o", "s3cret");
    auto [tasks, err] = cl.Tasks("r", 30);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(idsOf(tasks), std::vector<int64_t>{1});

    // This chain's requests in the order made: the other forge's come last.
    const std::vector<forge::Request> forgeReqs = forge.Requests();
    const std::vector<forge::Request> otherReqs = other.Requests();
    std::vector<forge::Request> reqs;
    for (size_t i = forgeBefore; i < forgeReqs.size(); ++i) reqs.push_back(forgeReqs[i]);
    for (size_t i = otherBefore; i < otherReqs.size(); ++i) reqs.push_back(otherReqs[i]);
    ASSERT_EQ(reqs.size(), c.Sent.size());
    for (size_t i = 0; i < c.Sent.size(); ++i) {
      const forge::Request& r = reqs[i];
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
       R"(Get "file:///etc/api/v1/repos/o/r/actions/tasks?limit=30&page=1": unsupported protocol scheme "file")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Location.empty() ? c.Base : c.Location);
    forge.On(std::string(kTasks), {{.Status = 302, .Location = c.Location}});
    auto [tasks, err] = Client::New(c.Base, "o", "").Tasks("r", 30);
    EXPECT_EQ(err.Message(), c.Want);
  }
  EXPECT_EQ(forge.Requests().size(), 2u);  // none for the file: base URL
  EXPECT_THAT(Client::New("not a url", "o", "").Tasks("r", 1).Err.Message(),
              StartsWith(R"(Get "not a url/api/v1/repos/o/r/actions/tasks?limit=1&page=1": )"));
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
  auto [resp, logErr] = ClientTestAccess::Get(cl, "/log", kLogLimit);
  ASSERT_FALSE(logErr) << logErr.Message();
  EXPECT_EQ(resp.Body, log);
  EXPECT_EQ(resp.StatusLine, "200 OK");
  EXPECT_EQ(resp.Header("content-encoding"), "gzip");
}

// Bodies sent as they are with the given Content-Encoding, so a gzip stream
// can be cut or damaged inside a complete answer.
TEST_F(ClientTest, GzipBodyMustEndCleanlyAndLimitsCountDecodedBytes) {
  const std::string log = forge::BigBody(300000);
  const std::string gz = forge::Gzip(log);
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
  };
  const Case cases[] = {
      {"whole", coded(gz), kLogLimit, log},
      {"whole, chunked",
       {.ContentType = "text/plain", .Body = log, .Gzip = true, .Chunked = true},
       kLogLimit,
       log},
      {"two members", coded(gz + forge::Gzip("one more\n")), kLogLimit, log + "one more\n"},
      {"no bytes", coded(""), kLogLimit, ""},
      {"cut in the data", coded(gz.substr(0, gz.size() / 2)), kLogLimit, get + "unexpected EOF",
       true},
      {"cut in the trailer", coded(gz.substr(0, gz.size() - 4)), kLogLimit, get + "unexpected EOF",
       true},
      {"CRC byte flipped", coded(badCRC), kLogLimit, get + "gzip: invalid checksum", true},
      {"not gzip at all", coded(log), kLogLimit, get + "gzip: invalid header", true},
      {"limit below the text", coded(gz), 100000, log.substr(0, 100000), false, true},
      {"limit at the text", coded(gz), log.size(), log},
      {"limit reached before the cut", coded(gz.substr(0, gz.size() - 4)), 100000,
       log.substr(0, 100000), false, true},
      {"refusal", coded(forge::Gzip(" no entry\n"), "gzip", 403), kLogLimit,
       "gitea answered 403 Forbidden: no entry", true},
      {"refusal, cut", coded(forge::Gzip("no entry").substr(0, 12), "gzip", 403), kLogLimit,
       get + "unexpected EOF", true},
      {"refusal excerpt of the text", coded(gz, "gzip", 500), kLogLimit,
       "gitea answered 500 Internal Server Error: " + log.substr(0, 2048), true},
      {"followed redirect with a cut body", redirect, kLogLimit, "moved here\n"},
      {"coding in capitals", coded(gz, "GZIP"), kLogLimit, log},
      // Only "gzip" is decoded; other codings come as they were sent.
      {"x-gzip", coded(gz, "x-gzip"), kLogLimit, gz},
      {"gzip twice", coded(gz, "gzip, gzip"), kLogLimit, gz},
      {"deflate", coded(gz, "deflate"), kLogLimit, gz},
      {"br", coded("not brotli", "br"), kLogLimit, "not brotli"},
  };
  Client cl = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    forge.On("/log", {c.Ans});
    auto [resp, err] = ClientTestAccess::Get(cl, "/log", c.Limit);
    if (c.WantErr) {
      EXPECT_EQ(err.Message(), c.Want);
      continue;
    }
    EXPECT_FALSE(err) << err.Message();
    EXPECT_TRUE(resp.Body == c.Want) << resp.Body.size() << " bytes, want " << c.Want.size();
    EXPECT_EQ(resp.Truncated, c.WantTruncated);
    // The buffer grows with the text but never past the limit.
    EXPECT_LE(resp.Body.capacity(), std::max<size_t>(c.Limit, 15));
  }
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
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("%s limit %d", c.Path, c.Limit));
    auto [resp, err] = ClientTestAccess::Get(cl, c.Path, c.Limit);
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Client cl = Client::New(c.Base, "o", "s3cret", Millis(200));
    auto [resp, err] = ClientTestAccess::Get(cl, c.Path, kLogLimit);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), StartsWith(Format("Get %q: ", c.Base + c.Path)));
    EXPECT_THAT(err.Message(), HasSubstr(c.WantPart));
    EXPECT_THAT(err.Message(), Not(HasSubstr("s3cret")));
  }
}

// A budget bounds each request by the time left of it, at most the
// client's own time-out and at least a second; only a time-out that was
// the budget's counts as the budget spent.
TEST_F(ClientTest, BudgetBoundsEachRequest) {
  std::string closedURL;
  {
    FakeForge gone;
    closedURL = gone.URL();
  }
  const auto delayed = [](int millis) {
    return Answer{.Body = forge::TaskListJSON(tasksWithIDs({1})),
                  .Delay = std::chrono::milliseconds(millis)};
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
    const Client cl = Client::New(c.Base, "o", "", c.Timeout);
    if (c.Budget) cl.SetBudget(*c.Budget);
    auto [resp, err] = ClientTestAccess::Get(cl, c.Path, kLogLimit);
    EXPECT_EQ(!err, c.WantOK) << err.Message();
    EXPECT_EQ(cl.BudgetSpent(), c.WantSpent);
    if (err) {
      EXPECT_THAT(err.Message(), StartsWith(Format("Get %q: ", c.Base + c.Path)));
    }
  }
}

TEST_F(ClientTest, TransportFailuresNeverShowAPassword) {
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
  forge.On("/stall", {{.Body = forge::BigBody(1000), .StallAfter = 10}});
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
    Client cl = Client::New(c.Base, "o", "", Millis(500));
    auto [resp, err] = ClientTestAccess::Get(cl, c.Path, kLogLimit);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), StartsWith(c.Want));
    EXPECT_THAT(err.Message(), Not(HasSubstr("secret")));
  }
}

TEST_F(ClientTest, HonoursTheProxyVariables) {
  // The forge plays the proxy: it sees the absolute address of a host that
  // does not resolve.
  const std::string target = "http://forge.invalid/api/v1/repos/o/r/actions/tasks?limit=30&page=1";
  forge.On(target, {{.Body = forge::TaskListJSON(tasksWithIDs({8}))}});
  env.Set("http_proxy", forge.URL().c_str());
  auto [tasks, err] = Client::New("http://forge.invalid", "o", "").Tasks("r", 30);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(idsOf(tasks), std::vector<int64_t>{8});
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
  for (const Sent& s : sent) tickets.push_back(http.Start(f.URL() + s.Path, "s3cret", limits));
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
    tickets.push_back(http.Start(f.URL() + path, "s3cret", limits));
  }
  const std::vector<std::string> again = {"slow again", "middle again", "moved again",
                                          "gone again"};
  for (size_t i = sent.size(); i-- > 0;) {
    auto [resp, err] = http.Finish(tickets[i]);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(resp.Body, again[i]);
  }
  EXPECT_EQ(f.Connections(), opened);
  for (const forge::Request& r : f.Requests()) EXPECT_EQ(r.Header("Authorization"), "token s3cret");
}

// Answers sent together share one bound: small gzip bodies that inflate to
// 40 MiB each cannot be held at once, whatever each one's own limit. Two
// arrive whole while the client waits out a third that never answers; the
// two it then holds come to at most kHeldLimit between them, the one that
// would have passed it cut there.
TEST(HTTPClientTogether, AnswersHeldAtOnceShareOneBound) {
  FakeForge f;
  ASSERT_TRUE(f.Running());
  constexpr size_t kInflated = 40 * 1024 * 1024;
  const std::string gz = forge::Gzip(std::string(kInflated, ' '));
  const Answer inflating{.Headers = {{"Content-Encoding", "gzip"}}, .Body = gz};
  f.On("/a", {inflating});
  f.On("/b", {inflating});
  f.On("/silent", {{.Body = "never", .StallAfter = 0}});
  HTTPClient http(Seconds(2));
  const BodyLimits limits{kLogLimit, kRefusalExcerpt, kRefusalExcerpt};
  const HTTPClient::Ticket a = http.Start(f.URL() + "/a", "", limits);
  const HTTPClient::Ticket b = http.Start(f.URL() + "/b", "", limits);
  const HTTPClient::Ticket silent = http.Start(f.URL() + "/silent", "", limits);
  EXPECT_THAT(http.Finish(silent).Err.Message(), HasSubstr("timed out"));
  size_t held = 0;
  int cut = 0;
  for (const HTTPClient::Ticket t : {a, b}) {
    auto [resp, err] = http.Finish(t);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(resp.Body.find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(resp.Body.size() < kInflated, resp.Truncated);
    held += resp.Body.capacity();
    cut += resp.Truncated ? 1 : 0;
  }
  EXPECT_LE(held, kHeldLimit);
  EXPECT_GE(cut, 1);
  // Once taken, an answer no longer counts: the next has the whole bound.
  auto [again, err] = http.Get(f.URL() + "/a", "", limits);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(again.Body.size(), kInflated);
  EXPECT_FALSE(again.Truncated);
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
    const std::vector<forge::Request> seen = forge.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Method, "POST");
    EXPECT_EQ(seen[0].Body, "");
    EXPECT_EQ(seen[1].Method, c.WantSecond);
    EXPECT_EQ(seen[1].Body, "");
    EXPECT_EQ(seen[2].Method, "GET");
  }
}

}  // namespace
}  // namespace gitea
