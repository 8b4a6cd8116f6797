// The front end's declarations: configuration, commands and entry point.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gitea/client.h"

namespace runhound {

// "latest-" and the first seven hex digits of the source revision.
extern const char* const kVersion;
// The help text printed by help and by a bare "runhound".
extern const std::string_view kUsageText;

// The configuration file's record.
struct config {
  std::string URL;
  std::string Owner;
  std::string Token;
  std::string LogSSHHost;
  std::string LogDir;
  std::vector<std::string> HeavyRepos;
};

// RUNHOUND_CONFIG, else <XDG_CONFIG_HOME or HOME/.config>/runhound/config.json.
std::string configPath();
config defaultConfig();
// Reads the configuration, creating it with the defaults on first use. Never
// fails: every problem falls back to the defaults.
config loadConfig();

using Args = std::span<const std::string>;

void cmdRuns(const gitea::Client& client, Args args);
// gitea::Visible(text) when it is at most width bytes, else its first
// width - 1 bytes (never cutting a caret form apart) and "…".
std::string trunc(std::string_view text, size_t width);
// The table cmdRuns prints for tasks (newest first), or its note for none.
std::string runsTable(const std::vector<gitea::Task>& tasks);
void cmdLog(const gitea::Client& client, const config& cfg, Args args);
void cmdWait(const gitea::Client& client, Args args);
void cmdWaitQuiet(const gitea::Client& client, const config& cfg, Args args);
void cmdRelease(const gitea::Client& client, Args args);

// The release command's output for one release: the heading with the
// publication time in the local zone, then one line per asset.
std::string releaseText(const gitea::Release& release);

// The log command's steps, for its tests. A run number is decimal with an
// optional sign; leading zeros are allowed, prefixes and underscores are
// not. On failure the message is the one the command dies with.
gitea::Result<int64_t> parseRunNumber(std::string_view word);
// The job `index` of run `run` among `tasks` (newest first): index 0 is the
// run's oldest task. Fails when the run is absent or the index out of range.
gitea::Result<gitea::Task> pickJob(const std::vector<gitea::Task>& tasks, int64_t run,
                                   int64_t index);

// The whole program: returns the exit status (commands may also end the
// process themselves).
int run(int argc, char** argv);

}  // namespace runhound
