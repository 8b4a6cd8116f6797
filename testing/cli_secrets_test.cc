// The built binary: what the configuration holds in confidence stays out of
// its messages.
#include <gtest/gtest.h>

#include <string>

#include "testing/cli.h"
#include "testing/fake_forge.h"

namespace {

using testing::Runhound;
using testing::RunResult;

constexpr char kTasks[] = "/api/v1/repos/hound/app/actions/tasks?limit=10&page=1";

// "http://user:secret@127.0.0.1:PORT" for a forge URL.
std::string withPassword(const std::string& url) {
  return "http://user:secret@" + url.substr(std::string("http://").size());
}

TEST(CliSecrets, PasswordsOfURLsAreMaskedInFailures) {
  testing::FakeForge forge;
  ASSERT_TRUE(forge.Running());
  forge.On(kTasks, {{.Status = 302, .Location = "ftp://user:secret@127.0.0.1/x"}});
  Runhound rh;
  rh.ConfigFor(withPassword(forge.URL()));
  RunResult r = rh.Run({"runs", "app"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "runhound: Get \"ftp://user:***@127.0.0.1/x\": unsupported protocol scheme \"ftp\"\n");

  std::string closed;
  {
    testing::FakeForge gone;
    closed = gone.URL();
  }
  rh.ConfigFor(withPassword(closed));
  r = rh.Run({"runs", "app"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(
      r.Err.starts_with("runhound: Get \"http://user:***@" + closed.substr(7) + kTasks + "\": "))
      << r.Err;
  EXPECT_EQ(r.Err.find("secret"), std::string::npos) << r.Err;
}

// The configuration's JSON text holds the escapes; the values hold the
// control characters themselves.
TEST(CliSecrets, ControlCharactersInTokenOrURLAreRefusedBeforeAnyRequest) {
  testing::FakeForge forge;
  ASSERT_TRUE(forge.Running());
  forge.On(kTasks, {{.Body = R"({"workflow_runs": []})"}});
  struct Case {
    std::string Name;
    std::string URL;    // as written in the JSON file
    std::string Token;  // likewise
    std::string Err;
  };
  const Case cases[] = {
      {"CR LF in the token", forge.URL(), "s3cret\\r\\nX-Injected: yes",
       "runhound: token in the configuration contains a control character\n"},
      {"second Host in the token", forge.URL(), "s3cret\\nHost: evil.example",
       "runhound: token in the configuration contains a control character\n"},
      {"CR LF in the URL", forge.URL() + "\\r\\nX-Injected: yes", "s3cret",
       "runhound: url \"" + forge.URL() +
           "\\r\\nX-Injected: yes\" in the configuration contains a control character\n"},
      {"password and a tab in the URL", withPassword(forge.URL()) + "\\t", "",
       "runhound: url \"http://user:***@" + forge.URL().substr(7) +
           "\\t\" in the configuration contains a control character\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Runhound rh;
    rh.ConfigFor(c.URL, c.Token);
    const RunResult r = rh.Run({"runs", "app"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.Err);
  }
  EXPECT_EQ(forge.Requests().size(), 0u);
}

}  // namespace
