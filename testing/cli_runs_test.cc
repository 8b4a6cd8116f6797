// The built binary: the runs command's words and options.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/cli.h"

namespace {

using testing_support::RunResult;
using testing_support::Runhound;

const std::string kRunsUsage =
    "Usage of runs:\n"
    "  -limit int\n"
    "    \tmax jobs to list (default 10)\n";

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += "[" + w + "]";
  return out;
}

// None of these reach the forge: the words are judged first. The address is
// a closed loopback port all the same.
TEST(CliRuns, WordsAndOptionsAreJudgedBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Err;
  };
  const std::string exactlyOne = "runhound: runs needs exactly one repo name\n";
  const Case cases[] = {
      {{"runs"}, 1, exactlyOne},
      {{"runs", "a", "b"}, 1, exactlyOne},
      {{"runs", "--", "myrepo"}, 1, exactlyOne},
      {{"runs", "--limit", "3"}, 1, exactlyOne},
      {{"runs", "-h", "myrepo"}, 0, kRunsUsage},
      {{"runs", "myrepo", "-h"}, 0, kRunsUsage},
      {{"runs", "myrepo", "--help"}, 0, kRunsUsage},
      {{"runs", "myrepo", "--bogus", "x"}, 2,
       "flag provided but not defined: -bogus\n" + kRunsUsage},
      {{"runs", "myrepo", "--limit", "ten"}, 2,
       "invalid value \"ten\" for flag -limit: parse error\n" + kRunsUsage},
      {{"runs", "myrepo", "--limit"}, 2, "flag needs an argument: -limit\n" + kRunsUsage},
      {{"runs", "---limit=3", "myrepo"}, 2, "bad flag syntax: ---limit=3\n" + kRunsUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.Args));
    Runhound rh;
    rh.ConfigFor("http://127.0.0.1:1");
    const RunResult r = rh.Run(c.Args);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.Err);
  }
}

}  // namespace
