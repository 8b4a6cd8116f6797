// Job logs over HTTP against the test forge, and the names of log files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "gitea/client.h"
#include "testing/fake_forge.h"

using base::Result;

namespace gitea {
namespace {

// Each case pins the path as Dir/Owner/Repo/NN/Task.log.zst, where NN is the task ID's low byte as
// two lowercase hex digits. For example, 4660 is 0x1234, so its folder is "34"; 255 gives "ff",
// and 256 wraps back to "00".
TEST(ZstPath, FollowsTheStoreLayout) {
  struct Case {
    std::string Dir, Owner, Repo;
    int64_t Task;
    std::string Want;
  };
  const Case cases[] = {
      {"/srv/logs", "hound", "app", 4660, "/srv/logs/hound/app/34/4660.log.zst"},
      {"/srv/logs", "hound", "app", 5, "/srv/logs/hound/app/05/5.log.zst"},
      {"/srv/logs", "hound", "app", 255, "/srv/logs/hound/app/ff/255.log.zst"},
      {"/srv/logs", "hound", "app", 256, "/srv/logs/hound/app/00/256.log.zst"},
      {"/srv/logs", "hound", "app", 0, "/srv/logs/hound/app/00/0.log.zst"},
      // Nothing is escaped or checked.
      {"d", "o w'n", "r/$(x)", 4660, "d/o w'n/r/$(x)/34/4660.log.zst"},
  };
  // SCOPED_TRACE labels any failure with the expected path, since EXPECT_EQ lets the loop run on
  // past a failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    EXPECT_EQ(ZstPath(c.Dir, c.Owner, c.Repo, c.Task), c.Want);
  }
}

// No filename parameter gives "". Parameter names match in any letter case, and spaces around "="
// and ";" are dropped. Quoted values keep ";" and lose the backslash before an escaped quote. A
// quote that never closes still yields the rest of the header as the name.
TEST(DispositionFileName, ReadsPlainAndExtendedNames) {
  struct Case {
    std::string Header, Want;
  };
  // The filename* cases show percent escapes decoded under a UTF-8 charset label in either letter
  // case, with whatever stands between the two single quotes ignored.
  const Case cases[] = {
      {"", ""},
      {"attachment", ""},
      {"inline", ""},
      {"attachment; filename=ci-build-4660.log", "ci-build-4660.log"},
      {"attachment; filename=\"ci-build-4660.log\"", "ci-build-4660.log"},
      {"attachment;filename=\"a;b-1.log\"", "a;b-1.log"},
      {"attachment; filename=\"say \\\"hi\\\"-2.log\"", "say \"hi\"-2.log"},
      {"inline; filename*=UTF-8''ci%20build-4660.log", "ci build-4660.log"},
      {"inline; filename*=utf-8'en'%E2%9C%93-9.log", "\xE2\x9C\x93-9.log"},
      // The extended form wins wherever it stands.
      {"attachment; filename*=UTF-8''new-2.log; filename=\"old-1.log\"", "new-2.log"},
      {"attachment; filename=\"old-1.log\"; filename*=UTF-8''new-2.log", "new-2.log"},
      // An extended name in a charset not understood leaves the plain one.
      {"attachment; filename=\"plain-1.log\"; filename*=ISO-8859-1''x-2.log", "plain-1.log"},
      {"ATTACHMENT; FILENAME = spaced-3.log ; size=10", "spaced-3.log"},
      {"attachment; size=10; filename=late-4.log", "late-4.log"},
      {"attachment; broken; filename=x-5.log", "x-5.log"},
      {"attachment; filename=\"unterminated-6.log", "unterminated-6.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Header);
    EXPECT_EQ(DispositionFileName(c.Header), c.Want);
  }
}

// The ID is the digits between the last '-' and a trailing ".log". Leading zeros are accepted, and
// "--5" reads as 5 because only the last dash counts. The result is -1 for any of these: no dash,
// an empty or non-digit part, a sign, another suffix, or a value too large for int64_t.
TEST(LogFileTaskID, TakesTheNumberBeforeDotLog) {
  struct Case {
    std::string Name;
    int64_t Want;
  };
  const Case cases[] = {
      {"ci-build-4660.log", 4660},
      {"my-workflow-job-with-dashes-7.log", 7},
      {"-12.log", 12},
      {"ci-build-0004660.log", 4660},
      {"", -1},
      {"ci-build.log", -1},
      {"ci-build-.log", -1},
      {"ci-build-4660.txt", -1},
      {"ci-build-4660.log.zst", -1},
      {"ci-build-46x0.log", -1},
      {"ci-build--5.log", 5},
      {"ci-build-+5.log", -1},
      {"4660.log", -1},
      {"ci-99999999999999999999.log", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LogFileTaskID(c.Name), c.Want);
  }
}

// A forge with owner "hound"; both log routes of task 4660 (run 12, job 1).
struct LogRouteTest : testing::Test {
  // The API path holds the task ID itself, while the web path holds only the run number and the
  // job's index, with no task ID in it.
  static constexpr const char* kAPI = "/api/v1/repos/hound/app/actions/jobs/4660/logs";
  static constexpr const char* kWeb = "/hound/app/actions/runs/12/jobs/1/logs";

  // A Content-Disposition header is added only when one is given, so the default answer carries no
  // such header rather than an empty one.
  static testing::Answer text(std::string body, std::string disposition = "") {
    testing::Answer a;
    a.ContentType = "text/plain; charset=utf-8";
    a.Body = std::move(body);
    if (!disposition.empty()) a.Headers.push_back({"Content-Disposition", disposition});
    return a;
  }
  // What a route wrote, and its failure; the count it tells must be what
  // it wrote.
  static Result<std::string> collect(const std::function<LogOutcome(const LogWriter&)>& route) {
    // The writer appends every piece the route hands over, so Value is exactly what reached the
    // writer. On failure that is the partial text.
    std::string text;
    const LogOutcome got = route([&text](std::string_view bytes) { text.append(bytes); });
    // The route's own byte count must match what the writer received, on success and failure
    // alike.
    EXPECT_EQ(got.Written, static_cast<int64_t>(text.size()));
    // Result carries both the text and the error, so callers see what was written even when Err is
    // set.
    return {std::move(text), got.Err};
  }
  static Result<std::string> api(const Client& c) {
    // The first 4660 goes into the address and the second is the task the answer is expected to
    // belong to, as the file-name tests show.
    return collect([&c](const LogWriter& w) { return c.LogAPI("app", 4660, 4660, w); });
  }
  static Result<std::string> web(const Client& c) {
    // Run 12 and job 1 build the web address, and 4660 is the task the answer must match.
    return collect([&c](const LogWriter& w) { return c.LogWeb("app", 12, 1, 4660, w); });
  }

  // Each test gets a fresh forge, so the routes registered with On and the recorded Requests start
  // empty.
  testing::FakeForge forge;
  // This client sends the token "secret". Tests that want no token build their own client with an
  // empty one.
  Client client = Client::New(forge.URL(), "hound", "secret");
};

TEST_F(LogRouteTest, BothRoutesReturnTheBodyByteForByte) {
  // CR LF, NUL, invalid UTF-8, escapes and blank lines at both ends stay.
  constexpr char kBody[] = "\n\n\r\nstep 1\r\n\x1b[31mred\x1b[0m \xff\xfe\0end\n\n\n";
  // Subtracting one from sizeof drops only the literal's terminator, so the embedded NUL stays in
  // the body. Building the string from the pointer alone would stop at the NUL.
  const std::string body(kBody, sizeof kBody - 1);
  forge.On(kAPI, {text(body)});
  forge.On(kWeb, {text(body)});
  const Result<std::string> a = api(client);
  EXPECT_FALSE(a.Err) << a.Err.Message();
  EXPECT_EQ(a.Value, body);
  const Result<std::string> w = web(client);
  EXPECT_FALSE(w.Err) << w.Err.Message();
  EXPECT_EQ(w.Value, body);
  // Exactly two requests, in call order: the API route first, then the web one, with neither
  // sending any extra request.
  const std::vector<testing::Request> reqs = forge.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Target, kAPI);
  EXPECT_EQ(reqs[1].Target, kWeb);
  // The token goes out as "token " followed by its value, on both routes.
  for (const testing::Request& r : reqs) EXPECT_EQ(r.Header("Authorization"), "token secret");
}

TEST_F(LogRouteTest, RoutesEscapeOwnerAndRepository) {
  // An empty token means no Authorization header is sent at all, as the last line checks.
  const Client odd = Client::New(forge.URL(), "o w'n", "");
  // Owner and repository are percent-encoded as single path segments, so the "/" and ";" in
  // "r;x/y" cannot add segments or parameters.
  forge.On("/api/v1/repos/o%20w%27n/r%3Bx%2Fy/actions/jobs/7/logs", {text("api")});
  forge.On("/o%20w%27n/r%3Bx%2Fy/actions/runs/3/jobs/0/logs", {text("web")});
  EXPECT_EQ(collect([&](const LogWriter& w) { return odd.LogAPI("r;x/y", 7, 7, w); }).Value, "api");
  EXPECT_EQ(collect([&](const LogWriter& w) { return odd.LogWeb("r;x/y", 3, 0, 7, w); }).Value,
            "web");
  for (const testing::Request& r : forge.Requests()) EXPECT_FALSE(r.HasHeader("Authorization"));
}

TEST_F(LogRouteTest, LongLogArrivesWholeInSmallPieces) {
  // Past the 64 MiB the listings are bounded by; the log command's tests
  // show it end to end.
  constexpr size_t kSize = 70 * 1024 * 1024;
  // The API answer is sent unchunked and the web answer chunked, so both framings carry the 70
  // MiB.
  forge.On(kAPI, {{.ContentType = "text/plain", .Generated = kSize}});
  forge.On(kWeb, {{.ContentType = "text/plain", .Chunked = true, .Generated = kSize}});
  for (const bool isWeb : {false, true}) {
    SCOPED_TRACE(isWeb ? "web" : "api");
    // Pieces handed on as they come, none of them the whole log held back.
    size_t total = 0, largest = 0;
    std::string head, tail;
    // The counters are declared inside the loop, so each route starts from zero. head keeps the
    // first 100 bytes and tail a sliding window of the last 100, so both ends are checked without
    // storing 70 MiB.
    const LogWriter count = [&](std::string_view bytes) {
      if (head.size() < 100) head.append(bytes.substr(0, 100 - head.size()));
      tail.append(bytes);
      if (tail.size() > 100) tail.erase(0, tail.size() - 100);
      total += bytes.size();
      largest = std::max(largest, bytes.size());
    };
    const LogOutcome got =
        isWeb ? client.LogWeb("app", 12, 1, 4660, count) : client.LogAPI("app", 4660, 4660, count);
    EXPECT_FALSE(got.Err) << got.Err.Message();
    EXPECT_EQ(total, kSize);
    EXPECT_EQ(got.Written, static_cast<int64_t>(kSize));
    // No piece may exceed 1 MiB, so the route cannot have gathered the whole log before handing it
    // over.
    EXPECT_LE(largest, size_t{1} << 20);
    EXPECT_EQ(head, testing::BigBodyPart(0, 100));
    EXPECT_EQ(tail, testing::BigBodyPart(kSize - 100, 100));
  }
}

TEST_F(LogRouteTest, FailureTellsWhetherAnyOfTheLogWasWritten) {
  // A source that fails before its first byte is written may hand over to
  // the next; one that fails after cannot, and the count says how far it
  // got.
  const std::string body = testing::BigBody(2 << 20);
  // This is 1 MiB of newlines, far past the 64 KiB the web route holds back while checking for a
  // page.
  const std::string blanks(1 << 20, '\n');
  struct Case {
    const char* Name;
    bool Web;
    testing::Answer Answer;
    size_t Written;   // for a reset, at most: it throws away what was not yet read
    std::string Err;  // inside the failure
  };
  // With the 2 MiB body cut at 1 MiB, the message must name 2097152 - 1048576 = 1048576 bytes
  // remaining. On the web route, 1000 leading newlines cut at 990 write nothing because they are
  // still held back. A mebibyte of them, by contrast, is written right up to the cut.
  const Case cases[] = {
      {"cut before the first byte",
       false,
       {.Body = body, .TruncateAfter = 0},
       0,
       "transfer closed"},
      {"cut after a mebibyte",
       false,
       {.Body = body, .TruncateAfter = 1 << 20},
       1 << 20,
       "transfer closed with " + std::to_string(body.size() - (1 << 20)) + " bytes remaining"},
      {"reset after a mebibyte",
       false,
       {.Body = body, .TruncateAfter = 1 << 20, .Reset = true},
       1 << 20,
       "Connection reset by peer"},
      {"web: cut after a mebibyte",
       true,
       {.Body = body, .TruncateAfter = 1 << 20},
       1 << 20,
       "transfer closed"},
      // A few leading blank lines are held back until the page check is
      // done; more than 64 KiB of them go out as they come.
      {"web: cut inside a few leading blank lines",
       true,
       {.Body = std::string(1000, '\n') + body, .TruncateAfter = 990},
       0,
       "transfer closed"},
      {"web: cut inside a mebibyte of leading blank lines",
       true,
       {.Body = blanks + body, .TruncateAfter = blanks.size() - 10},
       blanks.size() - 10,
       "transfer closed"},
      {"web: cut right after them",
       true,
       {.Body = blanks + body, .TruncateAfter = blanks.size() + 10},
       blanks.size() + 10,
       "transfer closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own forge and a tokenless client, so one case's answer is never served to
    // another.
    testing::FakeForge f;
    f.On(c.Web ? kWeb : kAPI, {c.Answer});
    const Client cl = Client::New(f.URL(), "hound", "");
    const Result<std::string> r = c.Web ? web(cl) : api(cl);
    // A reset throws away unread bytes, so only an upper bound on what was written holds.
    if (c.Answer.Reset) {
      EXPECT_LE(r.Value.size(), c.Written);
    } else {
      EXPECT_EQ(r.Value.size(), c.Written);
    }
    // Whatever was written must be a prefix of the body, with nothing reordered, added or
    // repeated.
    EXPECT_TRUE(std::string_view(c.Answer.Body).starts_with(r.Value));
    // ASSERT returns from the whole test, so a case that fails to fail skips all the cases after
    // it.
    ASSERT_TRUE(r.Err);
    EXPECT_NE(r.Err.Message().find(c.Err), std::string::npos) << r.Err.Message();
  }
}

// A page is an answer whose first non-whitespace byte is '<', optionally after a full byte-order
// mark at the very start. A partial mark, or a mark after a space, does not count. Only the first
// 64 KiB of leading whitespace are looked through: 60000 newlines before "<html>" still refuse,
// while 3 MiB of them make the answer a log.
TEST_F(LogRouteTest, WebRouteRefusesHTMLPages) {
  constexpr std::string_view kBOM = "\xEF\xBB\xBF";
  const std::string html = "got HTML instead of a log (login page? private repo needs a token)";
  struct Case {
    std::string Body, WantErr;
  };
  const Case cases[] = {
      {"<!DOCTYPE html><html><body>Sign in</body></html>", html},
      {"\n\n  \t\r\n<html>", html},
      {"<", html},
      {"", ""},
      {" \n\t\r\n", ""},
      {"log line <b>not html</b>\n", ""},
      {"\n  first line\n<tag>\n", ""},
      // A byte-order mark before the page, and only there.
      {"\xEF\xBB\xBF<!DOCTYPE html><html></html>", html},
      {"\xEF\xBB\xBF\r\n  <html>", html},
      {std::string(kBOM) + "first line\n", ""},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB", ""},
      {"\xEF\xBB<html>", ""},
      {" \xEF\xBB\xBF<html>", ""},
      // Across many pieces of the answer, up to the 64 KiB held back; past
      // them the answer is a log.
      {std::string(60000, '\n') + "<html>", html},
      {std::string(3 << 20, '\n') + "text <html>\n", ""},
      {std::string(3 << 20, '\n') + "<html>", ""},
      {std::string(3 << 20, ' '), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body.substr(0, 40));
    testing::FakeForge f;
    testing::Answer a = text(c.Body);
    // A chunked answer arrives in several pieces, so the check has to look across piece
    // boundaries.
    a.Chunked = true;
    f.On(kWeb, {a});
    const Result<std::string> r = web(Client::New(f.URL(), "hound", ""));
    // Err.Message() is expected to be "" on success, so one comparison covers both outcomes.
    EXPECT_EQ(r.Err.Message(), c.WantErr);
    // Text that is taken comes back untrimmed.
    EXPECT_TRUE(r.Value == (c.WantErr.empty() ? c.Body : "")) << r.Value.size();
  }
}

// On both routes, the media type is compared in any letter case, with surrounding spaces and
// parameters ignored. The "text/htmlx" case shows the whole type must match, not a prefix.
TEST_F(LogRouteTest, AnswerOfTypeHTMLIsNotALog) {
  const std::string html = "got HTML instead of a log (login page? private repo needs a token)";
  struct Case {
    std::string ContentType, Want;
  };
  const Case cases[] = {
      {"text/html", html},
      {"text/html; charset=utf-8", html},
      {" TEXT/HTML ;charset=UTF-8", html},
      {"text/plain; charset=utf-8", ""},
      {"text/htmlx", ""},
      {"application/octet-stream", ""},
  };
  for (const Case& c : cases) {
    for (const bool isWeb : {false, true}) {
      SCOPED_TRACE((isWeb ? "web: " : "api: ") + c.ContentType);
      testing::FakeForge f;
      // The body is an ordinary log line, so any refusal here comes from the header alone.
      testing::Answer a = text("2025-06-12T14:18:09.0000000Z a log line\n");
      a.ContentType = c.ContentType;
      f.On(isWeb ? kWeb : kAPI, {a});
      const Client cl = Client::New(f.URL(), "hound", "secret");
      const Result<std::string> r = isWeb ? web(cl) : api(cl);
      EXPECT_EQ(r.Err.Message(), c.Want);
      EXPECT_EQ(r.Value, c.Want.empty() ? a.Body : "");
    }
  }
}

// The API route does not look at the body, so a leading '<' under text/plain is taken as log text.
TEST_F(LogRouteTest, APIRouteTakesWhatLooksLikeHTML) {
  forge.On(kAPI, {text("<not a page, the log starts so>\n")});
  const Result<std::string> r = api(client);
  EXPECT_FALSE(r.Err) << r.Err.Message();
  EXPECT_EQ(r.Value, "<not a page, the log starts so>\n");
}

// A file name naming another task fails either route, with nothing written. A name with no task ID
// (no header, no filename, or a name not ending in "-N.log") lets the log through. When both a
// plain and an extended name are given, the extended one is checked: task 9 rather than 4660 in
// the last case.
TEST_F(LogRouteTest, FileNameOfAnotherTaskFailsTheRoute) {
  struct Case {
    std::string Disposition;
    std::string WantErr;  // "" for the log
  };
  const Case cases[] = {
      {"", ""},
      {"attachment; filename=\"ci-build-4660.log\"", ""},
      {"attachment; filename*=UTF-8''ci%20build-4660.log", ""},
      {"attachment", ""},
      {"attachment; filename=\"build-output.txt\"", ""},
      {"attachment; filename=\"ci-build-4661.log\"",
       "the answer is the log of task 4661 (file \"ci-build-4661.log\"), not of task 4660"},
      {"inline; filename*=UTF-8''ci-build-17.log",
       "the answer is the log of task 17 (file \"ci-build-17.log\"), not of task 4660"},
      {"attachment; filename=\"ci-build-4660.log\"; filename*=UTF-8''ci-build-9.log",
       "the answer is the log of task 9 (file \"ci-build-9.log\"), not of task 4660"},
  };
  for (const Case& c : cases) {
    for (const bool isWeb : {false, true}) {
      SCOPED_TRACE((isWeb ? "web: " : "api: ") + c.Disposition);
      testing::FakeForge f;
      f.On(isWeb ? kWeb : kAPI, {text("the log\n", c.Disposition)});
      const Client cl = Client::New(f.URL(), "hound", "secret");
      const Result<std::string> r = isWeb ? web(cl) : api(cl);
      EXPECT_EQ(r.Err.Message(), c.WantErr);
      EXPECT_EQ(r.Value, c.WantErr.empty() ? "the log\n" : "");
    }
  }
}

// With Expected 0 nothing is checked, and the name's task comes back in TaskID. Without a file
// name, TaskID stays 0.
TEST_F(LogRouteTest, RouteKeyedByTheJobTellsItsTask) {
  // Asked with no task expected, any file name passes and the task it
  // names comes back; an expected one is told too when it matches.
  struct Case {
    std::string Disposition;
    int64_t Expected, Told;
  };
  const Case cases[] = {
      {"attachment; filename=ci-build-4661.log", 0, 4661},
      {"attachment; filename=\"ci-build-4660.log\"; filename*=UTF-8''ci-build-4660.log", 4660,
       4660},
      {"attachment", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    for (const bool isWeb : {false, true}) {
      SCOPED_TRACE((isWeb ? "web: " : "api: ") + c.Disposition);
      testing::FakeForge f;
      // The API address uses 90, unlike every task in the names, so a TaskID of 4661 can only come
      // from the header.
      f.On(isWeb ? kWeb : "/api/v1/repos/hound/app/actions/jobs/90/logs",
           {text("the log\n", c.Disposition)});
      const Client cl = Client::New(f.URL(), "hound", "secret");
      std::string got;
      const LogWriter w = [&got](std::string_view bytes) { got.append(bytes); };
      const LogOutcome log =
          isWeb ? cl.LogWeb("app", 12, 1, c.Expected, w) : cl.LogAPI("app", 90, c.Expected, w);
      EXPECT_FALSE(log.Err) << log.Err.Message();
      EXPECT_EQ(got, "the log\n");
      EXPECT_EQ(log.TaskID, c.Told);
    }
  }
}

// The two path segments just before "/actions/runs/" are percent-decoded and compared with the
// given names in any letter case. On a match, the page's spelling comes back, so "Ho%75nd" yields
// "Hound". A mismatch, an encoded slash, or a missing owner segment leaves the names as given.
TEST(SpelledAsServer, TakesTheCaseOfTheRunsAddress) {
  struct Case {
    std::string Page, Owner, Repo, WantOwner, WantRepo;
  };
  const Case cases[] = {
      {"https://git.example/Hound/App/actions/runs/7", "hound", "app", "Hound", "App"},
      {"https://git.example/Hound/App/actions/runs/7/jobs/2", "HOUND", "aPP", "Hound", "App"},
      {"https://git.example/sub/path/Hound/My.App/actions/runs/12", "hound", "my.app", "Hound",
       "My.App"},
      {"https://git.example/hound/app/actions/runs/7", "hound", "app", "hound", "app"},
      {"https://git.example/Ho%75nd/App/actions/runs/7", "hound", "app", "Hound", "App"},
      // Another repository's page, or none, leaves the names as given.
      {"https://git.example/Hound/Other/actions/runs/7", "hound", "app", "hound", "app"},
      {"https://git.example/Hound/App/actions/runs/7", "hound", "app2", "hound", "app2"},
      {"https://git.example/Hound/App%2Fx/actions/runs/7", "hound", "app", "hound", "app"},
      {"", "hound", "app", "hound", "app"},
      {"/App/actions/runs/7", "hound", "app", "hound", "app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Page);
    const RepoNames got = SpelledAsServer(c.Page, c.Owner, c.Repo);
    EXPECT_EQ(got.Owner, c.WantOwner);
    EXPECT_EQ(got.Repo, c.WantRepo);
  }
}

// With a token, the 404 message names the route and the repository and allows that the token may
// lack access. The 500 message carries the status line and the body text.
TEST_F(LogRouteTest, RefusalsComeBackFromGet) {
  testing::Answer missing;
  missing.Status = 404;
  testing::Answer broken = text("boom");
  broken.Status = 500;
  forge.On(kAPI, {missing});
  forge.On(kWeb, {broken});
  // This client has a token: a 404 may be the token's lack of access.
  EXPECT_EQ(api(client).Err.Message(),
            "API log route of hound/app: not found (no such repository or object, or one this "
            "token may not read)");
  EXPECT_EQ(web(client).Err.Message(), "gitea answered 500 Internal Server Error: boom");
}

}  // namespace
}  // namespace gitea
