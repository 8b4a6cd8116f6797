// Job logs over HTTP against the test forge, and the names of log files.
#include <gtest/gtest.h>

#include <string>

#include "gitea/client.h"
#include "testing/fake_forge.h"

namespace gitea {
namespace {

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    EXPECT_EQ(ZstPath(c.Dir, c.Owner, c.Repo, c.Task), c.Want);
  }
}

TEST(DispositionFileName, ReadsPlainAndExtendedNames) {
  struct Case {
    std::string Header, Want;
  };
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
  static constexpr const char* kAPI = "/api/v1/repos/hound/app/actions/jobs/4660/logs";
  static constexpr const char* kWeb = "/hound/app/actions/runs/12/jobs/1/logs";

  static forge::Answer text(std::string body, std::string disposition = "") {
    forge::Answer a;
    a.ContentType = "text/plain; charset=utf-8";
    a.Body = std::move(body);
    if (!disposition.empty()) a.Headers.push_back({"Content-Disposition", disposition});
    return a;
  }
  Result<std::string> api(const Client& c) const { return c.LogAPI("app", 4660); }
  Result<std::string> web(const Client& c) const { return c.LogWeb("app", 12, 1, 4660); }

  forge::FakeForge forge;
  Client client = Client::New(forge.URL(), "hound", "secret");
};

TEST_F(LogRouteTest, BothRoutesReturnTheBodyByteForByte) {
  // CR LF, NUL, invalid UTF-8, escapes and blank lines at both ends stay.
  constexpr char kBody[] = "\n\n\r\nstep 1\r\n\x1b[31mred\x1b[0m \xff\xfe\0end\n\n\n";
  const std::string body(kBody, sizeof kBody - 1);
  forge.On(kAPI, {text(body)});
  forge.On(kWeb, {text(body)});
  const Result<std::string> a = api(client);
  EXPECT_FALSE(a.Err) << a.Err.Message();
  EXPECT_EQ(a.Value, body);
  const Result<std::string> w = web(client);
  EXPECT_FALSE(w.Err) << w.Err.Message();
  EXPECT_EQ(w.Value, body);
  const std::vector<forge::Request> reqs = forge.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Target, kAPI);
  EXPECT_EQ(reqs[1].Target, kWeb);
  for (const forge::Request& r : reqs) EXPECT_EQ(r.Header("Authorization"), "token secret");
}

TEST_F(LogRouteTest, RoutesEscapeOwnerAndRepository) {
  const Client odd = Client::New(forge.URL(), "o w'n", "");
  forge.On("/api/v1/repos/o%20w%27n/r%3Bx%2Fy/actions/jobs/7/logs", {text("api")});
  forge.On("/o%20w%27n/r%3Bx%2Fy/actions/runs/3/jobs/0/logs", {text("web")});
  EXPECT_EQ(odd.LogAPI("r;x/y", 7).Value, "api");
  EXPECT_EQ(odd.LogWeb("r;x/y", 3, 0, 7).Value, "web");
  for (const forge::Request& r : forge.Requests()) EXPECT_FALSE(r.HasHeader("Authorization"));
}

TEST_F(LogRouteTest, LongLogIsCutAtTheLimitWithoutFailure) {
  // The web route reads through the same limit; the log command's tests
  // show it end to end.
  const std::string big = forge::BigBody(70 * 1024 * 1024);
  forge.On(kAPI, {text(big)});
  const Result<std::string> r = api(client);
  EXPECT_FALSE(r.Err) << r.Err.Message();
  ASSERT_EQ(r.Value.size(), 67108864u);
  EXPECT_TRUE(std::string_view(big).starts_with(r.Value));
}

TEST_F(LogRouteTest, WebRouteRefusesHTMLPages) {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    forge::FakeForge f;
    f.On(kWeb, {text(c.Body)});
    const Result<std::string> r = Client::New(f.URL(), "hound", "").LogWeb("app", 12, 1, 4660);
    EXPECT_EQ(r.Err.Message(), c.WantErr);
    // Text that is taken comes back untrimmed.
    EXPECT_EQ(r.Value, c.WantErr.empty() ? c.Body : "");
  }
}

TEST_F(LogRouteTest, APIRouteTakesWhatLooksLikeHTML) {
  forge.On(kAPI, {text("<not a page, the log starts so>\n")});
  const Result<std::string> r = api(client);
  EXPECT_FALSE(r.Err) << r.Err.Message();
  EXPECT_EQ(r.Value, "<not a page, the log starts so>\n");
}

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
      forge::FakeForge f;
      f.On(isWeb ? kWeb : kAPI, {text("the log\n", c.Disposition)});
      const Client cl = Client::New(f.URL(), "hound", "secret");
      const Result<std::string> r = isWeb ? web(cl) : api(cl);
      EXPECT_EQ(r.Err.Message(), c.WantErr);
      EXPECT_EQ(r.Value, c.WantErr.empty() ? "the log\n" : "");
    }
  }
}

TEST_F(LogRouteTest, RefusalsComeBackFromGet) {
  forge::Answer missing;
  missing.Status = 404;
  forge::Answer broken = text("boom");
  broken.Status = 500;
  forge.On(kAPI, {missing});
  forge.On(kWeb, {broken});
  EXPECT_EQ(api(client).Err.Message(), "not found (private repo without token in the config?)");
  EXPECT_EQ(web(client).Err.Message(), "gitea answered 500 Internal Server Error: boom");
}

}  // namespace
}  // namespace gitea
