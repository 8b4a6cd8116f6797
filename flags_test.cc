// Tests of the option sets: splitting words, the option rules and the usage
// texts.
#include "flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace runhound {
namespace {

using base::Duration;

// The exact usage text of the runs set. It is expected alone after help and after the message of
// every failure. Options are listed by name, so -json comes before -limit. The boolean shows no
// value type or default, while the integer shows "int" and "(default 10)".
const std::string kRunsUsage =
    "Usage of runs:\n"
    "  -json\n"
    "    \tprint the result as JSON\n"
    "  -limit int\n"
    "    \tmax jobs to list (default 10)\n";

// Joins words as bracketed items, so {"a", ""} becomes "[a][]" and empty words or spaces stay
// visible in the trace of a failing case.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += "[" + w + "]";
  return out;
}

// The runs set: one integer option, limit, default 10.
TEST(SplitInterspersed, RunsArgumentLists) {
  // Each case gives the argument list, the positional words expected back in order, and the value
  // limit should hold afterwards.
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Positional;
    int64_t Limit;
  };
  // Every case here must succeed with no text on standard error. The "--" cases show that "--" is
  // read as an option word taking the next word as its value, so {"-limit","3","--","x","y"}
  // leaves only "y" positional. The integer cases show base prefixes and underscores being
  // accepted: "0x10" gives 16 and "1_000" gives 1000.
  const Case cases[] = {
      {{"--limit=3", "myrepo"}, {"myrepo"}, 3},
      {{"myrepo", "-limit", "3"}, {"myrepo"}, 3},
      {{"-limit", "3", "myrepo"}, {"myrepo"}, 3},
      {{"-limit=3", "myrepo"}, {"myrepo"}, 3},
      {{"--limit", "3", "myrepo"}, {"myrepo"}, 3},
      {{"myrepo"}, {"myrepo"}, 10},
      {{}, {}, 10},
      {{"a", "--limit", "4", "b"}, {"a", "b"}, 4},
      // A later occurrence wins.
      {{"myrepo", "--limit", "3", "-limit=5"}, {"myrepo"}, 5},
      // "--" is taken as an option word with a value, which is then ignored.
      {{"--", "myrepo"}, {}, 10},
      {{"myrepo", "--"}, {"myrepo"}, 10},
      // "--" swallows the -limit after it, so 4 stands alone.
      {{"-limit", "3", "--", "-limit", "4", "r"}, {"4", "r"}, 3},
      {{"-limit", "3", "--", "x", "y"}, {"y"}, 3},
      // A lone hyphen and an empty word are positional.
      {{"myrepo", "-"}, {"myrepo", "-"}, 10},
      {{"-", "-limit", "2"}, {"-"}, 2},
      {{""}, {""}, 10},
      // A value may look like an option.
      {{"-limit", "-5", "r"}, {"r"}, -5},
      {{"-limit", "0x10", "r"}, {"r"}, 16},
      {{"r", "-limit", "1_000"}, {"r"}, 1000},
      {{"-limit", "0", "r"}, {"r"}, 0},
  };
  // A fresh set per case is needed because parsing writes values into the set, and a reused set
  // would carry one case's limit into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.Args));
    OptionSet set = runsOptions();
    const ParseResult r = splitInterspersed(set, c.Args);
    EXPECT_FALSE(r.Exit) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(r.Positional, c.Positional);
    // Limit is checked even in cases without -limit, which confirms the default 10 is left
    // untouched.
    EXPECT_EQ(set.IntValue("limit"), c.Limit);
  }
}

// Cases that end the process: status 2 with a message after a failure, and status 0 with only the
// usage after help.
TEST(SplitInterspersed, RunsFailuresAndHelp) {
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Message;  // empty for help: the usage alone
  };
  // Help wins over a failure only when it comes first: "-h" then "-bogus" gives status 0, while
  // "-bogus" takes "-h" as its value and fails. Integers are refused when empty, with a leading
  // zero ("08") or with extra text ("3=4"). 9223372036854775808 is one past the largest int64_t
  // and reports "value out of range" instead of "parse error". Messages quote the value with
  // escapes, so a tab shows as \t and a newline as \n.
  const Case cases[] = {
      {{"myrepo", "--bogus", "x"}, 2, "flag provided but not defined: -bogus"},
      {{"-bogus=1", "myrepo"}, 2, "flag provided but not defined: -bogus"},
      {{"myrepo", "-limit=3", "-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-5", "r"}, 2, "flag provided but not defined: -5"},
      {{"-Limit", "3", "r"}, 2, "flag provided but not defined: -Limit"},
      {{"-h", "myrepo"}, 0, ""},
      {{"myrepo", "-h"}, 0, ""},
      {{"myrepo", "--help"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--h"}, 0, ""},
      {{"-h=yes"}, 0, ""},
      {{"-limit", "2", "-h"}, 0, ""},
      {{"-h", "-bogus"}, 0, ""},
      // The undeclared option swallows the -h after it.
      {{"-bogus", "-h"}, 2, "flag provided but not defined: -bogus"},
      {{"myrepo", "--limit"}, 2, "flag needs an argument: -limit"},
      {{"myrepo", "--limit", "ten"}, 2, "invalid value \"ten\" for flag -limit: parse error"},
      {{"--limit=", "r"}, 2, "invalid value \"\" for flag -limit: parse error"},
      {{"--limit=3=4"}, 2, "invalid value \"3=4\" for flag -limit: parse error"},
      {{"-limit", "08"}, 2, "invalid value \"08\" for flag -limit: parse error"},
      {{"-limit", "9223372036854775808"},
       2,
       "invalid value \"9223372036854775808\" for flag -limit: value out of range"},
      {{"-limit", "tab\there"}, 2, "invalid value \"tab\\there\" for flag -limit: parse error"},
      {{"-limit", "2", "-limit", "x"}, 2, "invalid value \"x\" for flag -limit: parse error"},
      {{"---limit", "3"}, 2, "bad flag syntax: ---limit"},
      {{"---"}, 2, "bad flag syntax: ---"},
      {{"-=3"}, 2, "bad flag syntax: -=3"},
      {{"--=3", "r"}, 2, "bad flag syntax: --=3"},
      // The first failure decides; later words are not looked at.
      {{"-bogus", "1", "-limit"}, 2, "flag provided but not defined: -bogus"},
      // A boolean takes true or false after "=", nothing else.
      {{"-json=yes", "r"}, 2, "invalid boolean value \"yes\" for -json: parse error"},
      {{"--json=", "r"}, 2, "invalid boolean value \"\" for -json: parse error"},
      {{"--json=1"}, 2, "invalid boolean value \"1\" for -json: parse error"},
      {{"--json=TRUE"}, 2, "invalid boolean value \"TRUE\" for -json: parse error"},
      {{"--json=true\n"}, 2, "invalid boolean value \"true\\n\" for -json: parse error"},
      {{"--json", "-h"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.Args));
    OptionSet set = runsOptions();
    const ParseResult r = splitInterspersed(set, c.Args);
    // Stderr is the message, a newline, then the whole usage. An empty Message stands for help,
    // where only the usage is expected.
    EXPECT_TRUE(r.Exit);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Stderr, c.Message.empty() ? kRunsUsage : c.Message + "\n" + kRunsUsage);
  }
}

// The boolean json option of runs: alone or with =true or =false, never
// taking the next word.
TEST(SplitInterspersed, RunsBooleanJSON) {
  // Positional words, json and limit are all checked, so a boolean that wrongly took the following
  // word would show up in Positional.
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Positional;
    bool JSON;
    int64_t Limit;
  };
  // A later -json overrides an earlier one in either direction. "--json false" leaves "false"
  // positional with json true.
  const Case cases[] = {
      {{"myrepo"}, {"myrepo"}, false, 10},
      {{"myrepo", "--json"}, {"myrepo"}, true, 10},
      {{"-json", "myrepo"}, {"myrepo"}, true, 10},
      {{"--json", "--limit", "3", "myrepo"}, {"myrepo"}, true, 3},
      {{"-json=true", "myrepo"}, {"myrepo"}, true, 10},
      {{"--json=false", "myrepo"}, {"myrepo"}, false, 10},
      {{"--json", "-json=false", "myrepo"}, {"myrepo"}, false, 10},
      {{"-json=false", "-json", "myrepo"}, {"myrepo"}, true, 10},
      // The word after it is positional, whatever it says.
      {{"--json", "false"}, {"false"}, true, 10},
      {{"--json", "-"}, {"-"}, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.Args));
    OptionSet set = runsOptions();
    const ParseResult r = splitInterspersed(set, c.Args);
    EXPECT_FALSE(r.Exit) << r.Stderr;
    EXPECT_EQ(r.Positional, c.Positional);
    EXPECT_EQ(set.BoolValue("json"), c.JSON);
    EXPECT_EQ(set.IntValue("limit"), c.Limit);
  }
}

// The wait set's defaults are a timeout of 30 minutes and an interval of 15 seconds.
TEST(SplitInterspersed, WaitDurations) {
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Positional;
    Duration Timeout;
    Duration Interval;
  };
  // Timeout is an ordinary duration option, so negative and zero values are accepted. "1m30s" is
  // 90 seconds and "1h" equals 60 minutes.
  const Case cases[] = {
      {{"myrepo"}, {"myrepo"}, base::Minutes(30), base::Seconds(15)},
      {{"myrepo", "--interval", "10s"}, {"myrepo"}, base::Minutes(30), base::Seconds(10)},
      {{"--timeout=1h", "myrepo", "-interval", "1m30s"},
       {"myrepo"},
       base::Minutes(60),
       base::Seconds(90)},
      {{"-timeout", "-5s", "r"}, {"r"}, base::Seconds(-5), base::Seconds(15)},
      {{"-timeout", "0", "r"}, {"r"}, Duration(0), base::Seconds(15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.Args));
    OptionSet set = waitOptions();
    const ParseResult r = splitInterspersed(set, c.Args);
    EXPECT_FALSE(r.Exit) << r.Stderr;
    EXPECT_EQ(r.Positional, c.Positional);
    EXPECT_EQ(set.DurationValue("timeout"), c.Timeout);
    EXPECT_EQ(set.DurationValue("interval"), c.Interval);
  }
}

// The expected usage is taken from a fresh wait set, so the test follows whatever wait declares.
TEST(SplitInterspersed, WaitFailures) {
  const std::string usage = waitOptions().Usage();
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  // Interval is a positive duration option: 0, "-0", "0s", negatives and the smallest int64_t
  // count of nanoseconds all fail with "must be positive". A bare nonzero number ("30") and an
  // unknown unit ("1y") are parse errors. So is "3000000h", which is past the int64_t range of
  // nanoseconds. The first refused value ends parsing, so a later valid value is never applied.
  // -limit belongs to runs, not wait, so it is undefined here.
  const Case cases[] = {
      {{"myrepo", "--timeout"}, "flag needs an argument: -timeout"},
      {{"myrepo", "--timeout", "30"}, "invalid value \"30\" for flag -timeout: parse error"},
      {{"--interval=1y", "r"}, "invalid value \"1y\" for flag -interval: parse error"},
      {{"--interval", "3000000h"}, "invalid value \"3000000h\" for flag -interval: parse error"},
      {{"r", "--interval", "0"}, "invalid value \"0\" for flag -interval: must be positive"},
      {{"r", "--interval=-0"}, "invalid value \"-0\" for flag -interval: must be positive"},
      {{"--interval", "0s", "r"}, "invalid value \"0s\" for flag -interval: must be positive"},
      {{"--interval=-1ns", "r"}, "invalid value \"-1ns\" for flag -interval: must be positive"},
      {{"r", "--interval", "-9223372036854775808ns"},
       "invalid value \"-9223372036854775808ns\" for flag -interval: must be positive"},
      // A later valid value does not save an earlier refused one.
      {{"--interval=0", "--interval=1s", "r"},
       "invalid value \"0\" for flag -interval: must be positive"},
      {{"-limit", "3", "r"}, "flag provided but not defined: -limit"},
  };
  // Every failure in this table ends with status 2, followed by the message and then the wait
  // usage.
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.Args));
    OptionSet set = waitOptions();
    const ParseResult r = splitInterspersed(set, c.Args);
    EXPECT_TRUE(r.Exit);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Stderr, c.Message + "\n" + usage);
  }
}

// The same positional words and job value come back wherever the option sits, and whether its
// value is joined with "=" or follows as the next word. Job is a string option, so "1" is kept as
// text.
TEST(SplitInterspersed, LogOptionsBeforeOrAfterWords) {
  const std::vector<std::vector<std::string>> lists = {
      {"myrepo", "42", "--job", "1"},
      {"--job", "1", "myrepo", "42"},
      {"myrepo", "-job=1", "42"},
  };
  for (const std::vector<std::string>& args : lists) {
    SCOPED_TRACE(joined(args));
    OptionSet set = logOptions();
    const ParseResult r = splitInterspersed(set, args);
    EXPECT_FALSE(r.Exit) << r.Stderr;
    EXPECT_EQ(r.Positional, (std::vector<std::string>{"myrepo", "42"}));
    EXPECT_EQ(set.StringValue("job"), "1");
  }
}

// Options given with no positional words leave Positional empty, and timeout, which is not given,
// keeps its default.
TEST(SplitInterspersed, WaitQuietValues) {
  OptionSet set = waitQuietOptions();
  const std::vector<std::string> args = {"--max-active", "2", "-interval=5s"};
  const ParseResult r = splitInterspersed(set, args);
  EXPECT_FALSE(r.Exit) << r.Stderr;
  EXPECT_TRUE(r.Positional.empty());
  EXPECT_EQ(set.IntValue("max-active"), 2);
  EXPECT_EQ(set.DurationValue("interval"), base::Seconds(5));
  EXPECT_EQ(set.DurationValue("timeout"), base::Minutes(30));
}

// EXPECT_EXIT runs each block in a child process and checks its exit code. It also requires
// standard error to equal the expected text exactly: the usage alone after help, and the message
// plus usage after a failure.
TEST(ParseInterspersed, PrintsAndExits) {
  const std::vector<std::string> help = {"myrepo", "-h"};
  EXPECT_EXIT(
      {
        OptionSet set = runsOptions();
        parseInterspersed(set, help);
      },
      testing::ExitedWithCode(0), testing::Eq(kRunsUsage));
  const std::vector<std::string> bad = {"myrepo", "--bogus", "x"};
  EXPECT_EXIT(
      {
        OptionSet set = runsOptions();
        parseInterspersed(set, bad);
      },
      testing::ExitedWithCode(2),
      testing::Eq("flag provided but not defined: -bogus\n" + kRunsUsage));
}

// When nothing asks to end the process, parseInterspersed returns the positional words, here
// keeping the lone "-", and leaves the parsed value in the set.
TEST(ParseInterspersed, ReturnsPositionalWords) {
  OptionSet set = runsOptions();
  const std::vector<std::string> args = {"myrepo", "--limit", "3", "-"};
  EXPECT_EQ(parseInterspersed(set, args), (std::vector<std::string>{"myrepo", "-"}));
  EXPECT_EQ(set.IntValue("limit"), 3);
}

// The expected texts list every option each set declares, in name order. String defaults are shown
// quoted ("0"), and duration defaults use the duration text form (2s, 30m0s). An option with no
// shown default, such as -tail or -pr, has a zero default.
TEST(Usage, CommandSets) {
  struct Case {
    OptionSet Set;
    std::string Want;
  };
  const Case cases[] = {
      {runsOptions(), kRunsUsage},
      {logOptions(),
       "Usage of log:\n"
       "  -failed\n"
       "    \tprint each failed job's failed step (or its whole log)\n"
       "  -follow\n"
       "    \tprint a running job's log as it grows, then end with its verdict\n"
       "  -interval duration\n"
       "    \tpoll interval of -follow (default 2s)\n"
       "  -job string\n"
       "    \tjob name, or index within the run (when a run has several) (default \"0\")\n"
       "  -tail int\n"
       "    \tprint only the last N lines of the log\n"
       "  -timeout duration\n"
       "    \thow long -follow waits for the job to end (default 30m0s)\n"},
      {waitOptions(),
       "Usage of wait:\n"
       "  -commit string\n"
       "    \twait for the runs of this commit (full or abbreviated SHA)\n"
       "  -fail-fast\n"
       "    \tend RED as soon as a job has failed\n"
       "  -interval duration\n"
       "    \tpoll interval (default 15s)\n"
       "  -json\n"
       "    \tprint the result as JSON\n"
       "  -pr int\n"
       "    \twait for the runs of this pull request's head commit\n"
       "  -timeout duration\n"
       "    \ttotal time budget (default 30m0s)\n"},
      {waitQuietOptions(),
       "Usage of wait-quiet:\n"
       "  -interval duration\n"
       "    \tpoll interval (default 20s)\n"
       "  -json\n"
       "    \tprint the result as JSON\n"
       "  -max-active int\n"
       "    \tmax simultaneously active builds (default 1)\n"
       "  -timeout duration\n"
       "    \ttotal time budget (default 30m0s)\n"},
      {releaseOptions(),
       "Usage of release:\n"
       "  -json\n"
       "    \tprint the result as JSON\n"},
  };
  // The trace carries the set's name, so a mismatch identifies which command's usage differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Set.Name());
    EXPECT_EQ(c.Set.Usage(), c.Want);
  }
}

// The options are declared out of order to show that Usage sorts by byte order, so "B" precedes
// the lowercase names. Zero defaults (the duration and B) are left out, while -3 and 1500
// milliseconds are shown, the latter as "1.5s".
TEST(Usage, DefaultsAndOrder) {
  OptionSet set("demo");
  set.DurationOption("zero", Duration(0), "no default shown");
  set.IntOption("b-neg", -3, "negative");
  set.DurationOption("a-fine", base::Millis(1500), "fraction");
  set.IntOption("B", 0, "upper case sorts first");
  EXPECT_EQ(set.Usage(),
            "Usage of demo:\n"
            "  -B int\n"
            "    \tupper case sorts first\n"
            "  -a-fine duration\n"
            "    \tfraction (default 1.5s)\n"
            "  -b-neg int\n"
            "    \tnegative (default -3)\n"
            "  -zero duration\n"
            "    \tno default shown\n");
}

}  // namespace
}  // namespace runhound
