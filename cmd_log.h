// The log command's steps before any log is fetched, apart from the command
// so that tests reach them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "config.h"
#include "gitea/actions.h"
#include "gitea/client.h"
#include "gitea/number_run.h"
#include "log_follow.h"

namespace runhound {

// How many of the repository's newest tasks the log command looks through
// for the run asked for.
constexpr int64_t kLogTaskLimit = 100;

// A run number is decimal with an optional sign; leading zeros are allowed,
// prefixes and underscores are not. On failure the message is the one the
// command dies with.
base::Result<int64_t> parseRunNumber(std::string_view word);
// Job `index` of `run` in the order Gitea created the jobs (index 0 is the
// first), at its latest attempt. Fails when the index is out of range.
base::Result<gitea::Job> pickJob(const gitea::Run& run, int64_t index);
// The index the --job word `word` names in `run`: a word that reads as an
// integer option's value is an index (checked by pickJob), any other the
// name of exactly one job. On failure the message is the one the command
// dies with.
base::Result<int64_t> jobIndex(const gitea::Run& run, std::string_view word);

// Where a job's log goes: over HTTP to `Out` as it arrives, from the log
// store to descriptor `StoreOut`.
struct LogSink {
  gitea::LogWriter Out;
  int StoreOut = 1;
};
// Prints job `index` of `run` (its element `job`) from the first source
// that has it, as the log command does, in the shape asked (its last lines,
// or followed to the job's verdict, which ends the command); dies when no
// source has it.
void printLog(const gitea::Client& client, const config& cfg, gitea::RunNumberReader& reader,
              const gitea::Run& run, const gitea::Job& job, int64_t index, const std::string& repo,
              const LogSink& sink, const LogShape& shape, base::Clock& clock);
// log --failed: the failed jobs of `run`, each by its failed step where the
// server gives the job's steps, else whole; of each, its last `tail` lines
// where that is above 0 (cmd_log_failed.cc).
void printFailed(const gitea::Client& client, const config& cfg, gitea::RunNumberReader& reader,
                 const gitea::Run& run, const std::string& repo, int64_t tail);

}  // namespace runhound
