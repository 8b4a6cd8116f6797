// Tasks as the tests write them: the fields a test looks at, the rest left
// as a decoded task without them would have it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/duration.h"
#include "gitea/records.h"
#include "base/time.h"

namespace testing_support {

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
inline gitea::Task Ran(gitea::Task t, int64_t start, gitea::Duration took) {
  const int64_t second = gitea::kSecond.Nanos();
  t.RunStartedAt = gitea::Time::FromUnix(start);
  t.UpdatedAt = gitea::Time::FromUnix(start + took.Nanos() / second,
                                      static_cast<int32_t>(took.Nanos() % second));
  return t;
}

}  // namespace testing_support
