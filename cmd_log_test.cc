// The log command's run-number reading and job selection.
#include "cmd_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "testing/tasks.h"

namespace runhound {
namespace {

TEST(ParseRunNumber, DecimalWithOptionalSignOnly) {
  struct Case {
    std::string In;
    int64_t Want;
    bool OK;
  };
  const Case cases[] = {
      {"42", 42, true},
      {"0", 0, true},
      {"+7", 7, true},
      {"-3", -3, true},
      {"007", 7, true},
      {"08", 8, true},  // leading zeros are decimal, not octal
      {"-0010", -10, true},
      {"9223372036854775807", INT64_MAX, true},
      {"-9223372036854775808", INT64_MIN, true},
      {"9223372036854775808", 0, false},
      {"-9223372036854775809", 0, false},
      {"", 0, false},
      {"+", 0, false},
      {"-", 0, false},
      {"+-1", 0, false},
      {"--1", 0, false},
      {"0x2A", 0, false},
      {"0b1", 0, false},
      {"1_000", 0, false},
      {" 42", 0, false},
      {"42 ", 0, false},
      {"4.2", 0, false},
      {"forty", 0, false},
      {"４２", 0, false},  // full-width digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    const auto [value, err] = parseRunNumber(c.In);
    if (c.OK) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(value, c.Want);
    } else {
      EXPECT_EQ(err.Message(), base::Format("%q is not a run number", c.In));
    }
  }
}

TEST(ParseRunNumber, MessageQuotesTheWord) {
  EXPECT_EQ(parseRunNumber("0x2A").Err.Message(), "\"0x2A\" is not a run number");
  EXPECT_EQ(parseRunNumber("a\"b\n").Err.Message(), "\"a\\\"b\\n\" is not a run number");
}

gitea::Task task(int64_t id, int64_t run, std::string name) {
  return testing::MakeTask(id, run, std::move(name), "success");
}

TEST(PickJob, IndexCountsJobsInTheOrderTheyFirstRanAtTheirLatestAttempt) {
  // Newest first, as Tasks returns them. Run 7 has three jobs; lint failed
  // and ran again as task 121, after the others.
  const std::vector<gitea::Task> tasks = {task(121, 7, "lint"),   task(120, 8, "build"),
                                          task(117, 7, "deploy"), task(116, 7, "test"),
                                          task(115, 6, "build"),  task(110, 7, "lint")};
  const std::vector<gitea::Run> runs = gitea::RunsFromTasks(tasks);
  ASSERT_EQ(runs.size(), 3u);
  const gitea::Run& run7 = runs[1];
  ASSERT_EQ(run7.Number, 7);
  struct Case {
    int64_t Index;
    int64_t WantTask;  // 0: a failure
    std::string WantErr;
  };
  const Case cases[] = {
      {0, 121, ""},
      {1, 116, ""},
      {2, 117, ""},
      {3, 0, "run 7 has 3 jobs (0..2: lint, test, deploy)"},
      {-1, 0, "run 7 has 3 jobs (0..2: lint, test, deploy)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Format("index %d", c.Index));
    const auto [job, err] = pickJob(run7, c.Index);
    EXPECT_EQ(err.Message(), c.WantErr);
    if (c.WantTask != 0) {
      EXPECT_EQ(job.TaskID, c.WantTask);
    }
  }
  EXPECT_EQ(pickJob(runs[0], 1).Err.Message(), "run 8 has 1 jobs (0..0: build)");
}

TEST(JobIndex, AnIntegerIsAnIndexAnyOtherWordAName) {
  // Run 7: lint, test, and a matrix that names two jobs build.
  const std::vector<gitea::Task> tasks = {task(125, 7, "build"), task(124, 7, "build"),
                                          task(123, 7, "2"), task(121, 7, "test"),
                                          task(120, 7, "lint")};
  gitea::Run run = gitea::RunsFromTasks(tasks)[0];
  // The task list names tasks by job name; two jobs of one name come from
  // the run routes.
  run.Jobs.push_back(run.Jobs.back());
  struct Case {
    std::string_view Word;
    int64_t Want;
    std::string WantErr;
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"0x1", 1, ""},
      {"-1", -1, ""},
      {"1_0", 10, ""},
      // A job named like an integer is reached by its index only.
      {"2", 2, ""},
      {"test", 1, ""},
      {"lint", 0, ""},
      {"Lint", 0, "run 7 has no job \"Lint\" (jobs: lint, test, 2, build, build)"},
      {"build", 0, "run 7 has 2 jobs named \"build\": give the index (3, 4)"},
      {"99999999999999999999", 0,
       "run 7 has no job \"99999999999999999999\" (jobs: lint, test, 2, build, build)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Word);
    const auto [index, err] = jobIndex(run, c.Word);
    EXPECT_EQ(err.Message(), c.WantErr);
    if (c.WantErr.empty()) {
      EXPECT_EQ(index, c.Want);
    }
  }
}

}  // namespace
}  // namespace runhound
