/*
 * Tests how a failed step is found and cut out of a job's log. FailedStep must return the first
 * failed step. LineSecond must accept only the 28-byte UTC stamp with seven fraction digits.
 * SecondsOf must turn epoch times into open ends. StepLines is run over one fixed eight-line log,
 * fed in pieces of several sizes, for several step windows. For each, the expected bytes are
 * rebuilt from the expected first and last line numbers.
 */
#include "gitea/steps.h"

#include <gtest/gtest.h>

#include <string>

#include "base/time.h"

using base::Time;

namespace gitea {
namespace {

// The parse error is ignored; callers pass only well-formed times.
Time at(std::string_view rfc3339) { return Time::ParseRFC3339(rfc3339).Value; }

// An empty conclusion makes an in_progress step; any other conclusion makes a completed one.
WorkflowStep step(std::string name, std::string conclusion, std::string_view started,
                  std::string_view completed) {
  WorkflowStep s;
  s.Name = std::move(name);
  s.Status = conclusion.empty() ? "in_progress" : "completed";
  s.Conclusion = std::move(conclusion);
  s.StartedAt = at(started);
  s.CompletedAt = at(completed);
  return s;
}

// The lint step failed too, but npm test comes first. A list of only successes, or an empty list,
// has no failed step.
TEST(FailedStep, IsTheFirstStepThatFailed) {
  const std::vector<WorkflowStep> steps = {
      step("Run actions/checkout@v4", "success", "2025-06-12T10:06:13Z", "2025-06-12T10:06:15Z"),
      step("Run npm test", "failure", "2025-06-12T10:06:15Z", "2025-06-12T10:06:42Z"),
      step("Run npm run lint", "failure", "2025-06-12T10:06:42Z", "2025-06-12T10:06:43Z"),
  };
  ASSERT_NE(FailedStep(steps), nullptr);
  EXPECT_EQ(FailedStep(steps)->Name, "Run npm test");
  EXPECT_EQ(FailedStep({steps[0]}), nullptr);
  EXPECT_EQ(FailedStep({}), nullptr);
}

TEST(LineSecond, ReadsOnlyGiteasStamp) {
  struct Case {
    std::string_view Line;
    std::optional<int64_t> Want;
  };
  // The fraction is dropped, so .1234567 and .0000000 give the same second. A stamp without a
  // fraction, with an offset, or shorter than 28 bytes is rejected.
  const Case cases[] = {
      {"2025-06-12T10:06:12.1234567Z hello", 1749722772},
      {"2025-06-12T10:06:12.0000000Z ", 1749722772},
      {"1970-01-01T00:00:00.0000000Z", 0},
      {"2025-06-12T10:06:12Z hello", std::nullopt},
      {"2025-06-12T10:06:12.1234567+02:00 x", std::nullopt},
      {"hello", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(LineSecond(c.Line), c.Want);
  }
}

// 10:06:15Z and 10:06:42Z are 27 seconds apart: 1749722775 and 1749722802. Epoch times on both
// ends leave the window open, from the lowest to the highest int64.
TEST(SecondsOf, EpochTimesLeaveTheStepOpen) {
  const StepSeconds closed =
      SecondsOf(step("a", "failure", "2025-06-12T10:06:15Z", "2025-06-12T10:06:42Z"));
  EXPECT_EQ(closed.First, 1749722775);
  EXPECT_EQ(closed.Last, 1749722802);
  const StepSeconds open =
      SecondsOf(step("a", "failure", "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"));
  EXPECT_EQ(open.First, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(open.Last, std::numeric_limits<int64_t>::max());
}

// A log of set-up lines, two steps and clean-up lines, where each step
// begins in the second the one before it ended.
constexpr std::string_view kLog =
    "2025-06-12T10:06:12.1000000Z Set up job\n"                     // 1
    "2025-06-12T10:06:13.1000000Z ##[group]Run checkout\n"          // 2: step 0, 13..15
    "2025-06-12T10:06:15.1000000Z checked out\n"                    // 3
    "2025-06-12T10:06:15.5000000Z ##[group]Run npm test\n"          // 4: step 1, 15..42
    "2025-06-12T10:06:30.1000000Z FAIL tileCache \xe2\x9d\xaf\r\n"  // 5
    "2025-06-12T10:06:42.1000000Z ##[error]exit code 1\n"           // 6
    "2025-06-12T10:06:42.9000000Z Cleaning up\n"                    // 7: clean-up
    "2025-06-12T10:06:43.0000000Z Job failed";                      // 8, no line feed

struct Cut {
  std::string Out;
  int64_t Lines, First, Last;
};

// kLog cut to `seconds`, fed `piece` bytes at a time.
Cut cut(StepSeconds seconds, size_t piece) {
  std::string out;
  StepLines lines(seconds, [&out](std::string_view b) { out += b; });
  // substr stops at the log's end, so the last piece may be shorter than `piece`.
  for (size_t i = 0; i < kLog.size(); i += piece) lines.Feed(kLog.substr(i, piece));
  lines.Finish();
  return {out, lines.Lines(), lines.FirstLine(), lines.LastLine()};
}

TEST(StepLines, PassesWholeLinesOfTheStepsSecondsInAnyPieces) {
  constexpr int64_t k13 = 1749722773, k15 = 1749722775, k42 = 1749722802;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* Name;
    StepSeconds Seconds;
    int64_t First, Last;
  };
  const Case cases[] = {
      // The boundary seconds 15 and 42 are shared: both neighbours' lines come along.
      {"middle", {k15, k42}, 3, 7},          {"first", {k13, k15}, 2, 4},
      {"open start", {kMin, k13}, 1, 2},     {"open end", {k42, kMax}, 6, 8},
      {"no line", {k13 + 1, k13 + 1}, 0, 0},
  };
  for (const Case& c : cases) {
    // Pieces of 1, 7 and 29 bytes split the 28-byte stamps across Feed calls. The whole log in one
    // piece is the unsplit case.
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{29}, kLog.size()}) {
      SCOPED_TRACE(std::string(c.Name) + " piece " + std::to_string(piece));
      const Cut got = cut(c.Seconds, piece);
      // Eight lines in every case: Finish counts the last line, which has no line feed.
      EXPECT_EQ(got.Lines, 8);
      EXPECT_EQ(got.First, c.First);
      EXPECT_EQ(got.Last, c.Last);
      std::string want;
      std::string_view rest = kLog;
      // The expected output is the log split at line feeds, keeping lines First through Last
      // whole. A First of 0 means nothing is expected.
      for (int64_t n = 1; !rest.empty(); ++n) {
        const size_t nl = rest.find('\n');
        const size_t len = nl == std::string_view::npos ? rest.size() : nl + 1;
        if (n >= c.First && n <= c.Last && c.First != 0) want += rest.substr(0, len);
        rest.remove_prefix(len);
      }
      EXPECT_EQ(got.Out, want);
    }
  }
}

TEST(StepLines, CountsAnEmptyLogAsNoLines) {
  // Default StepSeconds is open at both ends. The writer fails the test if it is ever called.
  StepLines lines({}, [](std::string_view) { ADD_FAILURE(); });
  lines.Finish();
  EXPECT_EQ(lines.Lines(), 0);
  EXPECT_EQ(lines.FirstLine(), 0);
}

}  // namespace
}  // namespace gitea
