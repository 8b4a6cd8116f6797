// The log command's steps before any log is fetched, apart from the command
// so that tests reach them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "gitea/actions.h"

namespace runhound {

// How many of the repository's newest tasks the log command looks through
// for the run asked for.
constexpr int64_t kLogTaskLimit = 100;

// A run number is decimal with an optional sign; leading zeros are allowed,
// prefixes and underscores are not. On failure the message is the one the
// command dies with.
gitea::Result<int64_t> parseRunNumber(std::string_view word);
// Job `index` of `run` in the order Gitea created the jobs (index 0 is the
// first), at its latest attempt. Fails when the index is out of range.
gitea::Result<gitea::Job> pickJob(const gitea::Run& run, int64_t index);

}  // namespace runhound
