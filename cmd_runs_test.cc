// Tests of the runs table: cuts, column fills and the took column.
#include "cmd_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.h"
#include "gitea/records.h"
#include "testing/tasks.h"

namespace runhound {
namespace {

// Every task starts at this time, so a row's took column depends only on the `nanos` each case
// passes.
constexpr int64_t kStart = 1700000000;
// The header runsTable writes: each name padded to its column width (6, 18, 9, 14, 9) plus one
// space, and TITLE unpadded; every row test compares against kHeader plus one row, so changing a
// width in runsTable means changing this too.
const std::string kHeader = "RUN    JOB                STATUS    BRANCH         TOOK      TITLE\n";

// A task that started at kStart and was last updated `nanos` later.
gitea::Task task(int64_t run, std::string name, std::string status, std::string branch,
                 std::string title, int64_t nanos) {
  // With `nanos` 0 the took column comes out empty, as the waiting task in KeepsOrderOfTasks
  // shows.
  return testing::Ran(testing::MakeTask(0, run, std::move(name), std::move(status),
                                        std::move(branch), std::move(title)),
                      kStart, base::Duration(nanos));
}

// Worked cuts: "abcd" at width 3 shows 4 bytes, so its first 2 bytes and "…" remain; at width 1
// the prefix is 0 bytes, leaving only "…". "ab\x1b[2J" shows as "ab^[[2J" (7 bytes): width 5 keeps
// 4 bytes, "ab^[", while width 4 keeps only "ab" because 3 bytes would split "^[".
TEST(TruncateWithEllipsis, CutsBytes) {
  struct Case {
    std::string In;
    size_t Width;
    std::string Want;
  };
  const Case cases[] = {
      {"", 18, ""},
      {"exactly-18-bytes-x", 18, "exactly-18-bytes-x"},
      {"nineteen-bytes-long", 18, "nineteen-bytes-lo\u2026"},
      {"abc", 3, "abc"},
      {"abcd", 3, "ab\u2026"},
      {"abcd", 1, "\u2026"},
      // A cut inside "é" keeps its first byte.
      {"h\u00e9llo", 3, "h\xc3\u2026"},
      {"h\u00e9llo", 4, "h\u00e9\u2026"},
      // Controls are cut as shown, never inside their caret form.
      {"a\r\n", 5, "a^M^J"},
      {"a\r\nb", 5, "a^M\u2026"},
      {"ab\x1b[2J", 7, "ab^[[2J"},
      {"ab\x1b[2J", 5, "ab^[\u2026"},
      {"ab\x1b[2J", 4, "ab\u2026"},
      {"\x1b", 1, "\u2026"},
      {"x\u009b", 4, "x^[["},
      {"x\u009by", 4, "x\u2026"},
  };
  for (const Case& c : cases) {
    // Several cases share an input, so a failure names both the input and the width.
    SCOPED_TRACE(c.In + " to " + std::to_string(c.Width));
    EXPECT_EQ(truncateWithEllipsis(c.In, c.Width), c.Want);
  }
}

// Each case is a one-task table. Took is rounded to whole seconds: 89.5 s becomes 1m30s. A took of
// 0.4 s still shows "0s" because runsTable checks for a positive duration before rounding. A
// status longer than its column is never cut and pushes the rest of the row right.
TEST(RunsTable, Rows) {
  struct Case {
    std::string_view What;
    gitea::Task Task;
    std::string Row;
  };
  const Case cases[] = {
      {"short values are filled", task(7, "build", "success", "main", "Fix it", 12 * 1000000000LL),
       "7      build              success   main           12s       Fix it\n"},
      {"18-byte name is whole",
       task(8, "exactly-18-bytes-x", "failure", "main", "t", 60 * 1000000000LL),
       "8      exactly-18-bytes-x failure   main           1m0s      t\n"},
      {"19-byte name is cut to 17 bytes and an ellipsis",
       task(9, "nineteen-bytes-long", "success", "main", "t", 1000000000LL),
       "9      nineteen-bytes-lo\u2026 success   main           1s        t\n"},
      {"cut inside a character: the stray byte counts as one",
       task(10, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "success", "main",
            "t", 1000000000LL),
       "10     \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\xc3\u2026         success   main"
       "           1s        t\n"},
      {"multi-byte name that fits is filled by characters",
       task(11, "d\u00e9ploy", "success", "main", "t", 1000000000LL),
       "11     d\u00e9ploy             success   main           1s        t\n"},
      {"wide status and run number widen the row",
       task(1234567, "build", "cancelled-by-user", "main", "t", 1000000000LL),
       "1234567 build              cancelled-by-user main           1s        t\n"},
      {"long branch and title are cut",
       task(12, "build", "success", "feature/very-long-branch",
            "A title that is longer than forty-six bytes, surely", 1000000000LL),
       "12     build              success   feature/very-\u2026 1s        "
       "A title that is longer than forty-six bytes, \u2026\n"},
      {"89.5 s rounds up", task(13, "b", "success", "m", "t", 89500000000LL),
       "13     b                  success   m              1m30s     t\n"},
      {"0.4 s rounds to zero but is shown", task(14, "b", "success", "m", "t", 400000000LL),
       "14     b                  success   m              0s        t\n"},
      {"an hour", task(15, "b", "success", "m", "t", 3600 * 1000000000LL),
       "15     b                  success   m              1h0m0s    t\n"},
      {"running job has no took", task(16, "b", "running", "m", "t", 30 * 1000000000LL),
       "16     b                  running   m                        t\n"},
      {"never started",
       [] {
         gitea::Task t = task(17, "b", "failure", "m", "", 0);
         // A zeroed start time stands for a task that never started; its took column is empty too,
         // and the empty title ends the row right after the fill.
         t.RunStartedAt = base::Time();
         return t;
       }(),
       "17     b                  failure   m                        \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(runsTable({c.Task}), kHeader + c.Row);
  }
}

// runsTable keeps the order it is given and sorts nothing. Two jobs of the same run each get their
// own row with the same run number.
TEST(RunsTable, KeepsOrderOfTasks) {
  const std::vector<gitea::Task> tasks = {
      task(3, "test", "waiting", "main", "Third", 0),
      task(3, "build", "success", "main", "Third", 5 * 1000000000LL),
      task(2, "build", "failure", "dev", "Second", 61 * 1000000000LL),
  };
  EXPECT_EQ(runsTable(tasks),
            kHeader +
                "3      test               waiting   main                     Third\n"
                "3      build              success   main           5s        Third\n"
                "2      build              failure   dev            1m1s      Second\n");
}

// For no tasks the output is only the note, with no header.
TEST(RunsTable, NoTasks) { EXPECT_EQ(runsTable({}), "no Actions runs\n"); }

}  // namespace
}  // namespace runhound
