// Tasks as the tests write them: the fields a test looks at, the rest left
// as a decoded task without them would have it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/time.h"
#include "gitea/records.h"

namespace testing {

// Job `id` of run `run` with that name and status, on `branch` in a run
// titled `title`; no times set.
inline gitea::Task MakeTask(int64_t id, int64_t run, std::string name, std::string status,
                            std::string branch = "", std::string title = "") {
  gitea::Task t;
  t.ID = id;
  t.RunNumber = run;
  t.Name = std::move(name);
  t.Status = std::move(status);
  t.HeadBranch = std::move(branch);
  t.DisplayTitle = std::move(title);
  return t;
}

// `t` as started at the Unix second `start` and last updated `took` (not
// negative) later.
inline gitea::Task Ran(gitea::Task t, int64_t start, base::Duration took) {
  const int64_t second = base::kSecond.Nanos();
  t.RunStartedAt = base::Time::FromUnix(start);
  t.UpdatedAt = base::Time::FromUnix(start + took.Nanos() / second,
                                     static_cast<int32_t>(took.Nanos() % second));
  return t;
}

// The run routes' answers by which the log command learns the job IDs of
// run `number` (ID `runID`) on a forge that is not the scripted Gitea: the
// run list's first page holding that run, and the run's jobs, one for each
// of `tasks` of that run, with the task's name and the task's ID as its job
// ID (so that the API log route, keyed by job ID, is asked as by task ID).
inline std::string RunListJSON(int64_t runID, int64_t number) {
  return "{\"workflow_runs\": [{\"id\": " + std::to_string(runID) +
         ", \"run_number\": " + std::to_string(number) + "}], \"total_count\": 1}";
}
inline std::string RunJobsJSON(int64_t runID, int64_t number,
                               const std::vector<gitea::Task>& tasks) {
  std::string jobs;
  size_t n = 0;
  for (const gitea::Task& t : tasks) {
    if (t.RunNumber != number) continue;
    const bool running = t.Status == "running";
    jobs += std::string(n++ == 0 ? "" : ", ") + "{\"id\": " + std::to_string(t.ID) +
            ", \"run_id\": " + std::to_string(runID) + ", \"name\": \"" + t.Name +
            "\", \"status\": \"" + (running ? "in_progress" : "completed") + "\"" +
            (running ? "" : ", \"conclusion\": \"" + t.Status + "\"") + "}";
  }
  return "{\"jobs\": [" + jobs + "], \"total_count\": " + std::to_string(n) + "}";
}

}  // namespace testing
