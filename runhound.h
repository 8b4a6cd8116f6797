// The front end's declarations shared by its files: the commands, the
// version and usage texts, and the entry point.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config.h"
#include "gitea/client.h"

namespace runhound {

// The project's version ("0.2.0"), which the package and the man page carry
// too, and the first seven hex digits of the source revision the build was
// configured from ("" when it had no git history).
extern const char* const kVersion;
extern const char* const kRevision;
// "runhound 0.2.0 (98f7329)", or without a revision "runhound 0.2.0": the
// version line.
std::string versionLine();
// The help text printed by help and by a bare "runhound".
extern const std::string_view kUsageText;

using Args = std::span<const std::string>;

void cmdRuns(const gitea::Client& client, Args args);
void cmdLog(const gitea::Client& client, const config& cfg, Args args);
void cmdWait(const gitea::Client& client, Args args);
void cmdWaitQuiet(const gitea::Client& client, const config& cfg, Args args);
void cmdRerun(const gitea::Client& client, Args args);
void cmdRelease(const gitea::Client& client, Args args);

// How long a log transfer may wait for a byte (the HTTP routes and ssh): 60
// s. The tests of the stall shorten it with the environment variable
// RUNHOUND_TEST_STALL, a duration such as 1s; nothing else reads it.
base::Duration logStall();

// The whole program: returns the exit status (commands may also end the
// process themselves).
int run(int argc, char** argv);

}  // namespace runhound
