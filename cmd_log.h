// The log command's steps before any log is fetched, apart from the command
// so that tests reach them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/records.h"

namespace runhound {

// How many of the repository's newest tasks the log command looks through
// for the run asked for.
constexpr int64_t kLogTaskLimit = 100;

// A run number is decimal with an optional sign; leading zeros are allowed,
// prefixes and underscores are not. On failure the message is the one the
// command dies with.
gitea::Result<int64_t> parseRunNumber(std::string_view word);
// The job `index` of run `run` among `tasks` (newest first): index 0 is the
// run's oldest task. Fails when the run is absent (not among the newest
// kLogTaskLimit) or the index out of range.
gitea::Result<gitea::Task> pickJob(const std::vector<gitea::Task>& tasks, int64_t run,
                                   int64_t index);

}  // namespace runhound
