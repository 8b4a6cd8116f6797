// The JSON documents of --json: what runs, wait, wait-quiet and release
// print for scripts in place of their text, each a line of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gitea/actions.h"
#include "gitea/records.h"
#include "gitea/wait.h"

namespace runhound {

// The runs (newest first), each with its jobs.
std::string runsDocument(const std::vector<gitea::Run>& runs);
// The outcome of wait: `verdict` (green, red, timeout or no-run), the
// repository, the commit waited for ("" for the newest run) and the runs
// watched.
std::string waitDocument(std::string_view verdict, std::string_view repo, std::string_view commit,
                         const std::vector<gitea::Run>& runs);
// The outcome of wait-quiet and the loading jobs of its last poll.
std::string quietDocument(bool quiet, int64_t maxActive, const gitea::ActiveCount& last);
// One release with its assets, or null for none.
std::string releaseDocument(const gitea::Release* release);

// doctor's findings: `ok` (no check failed) and each check's name, status
// (ok, warn or fail) and text.
struct DoctorCheck;
std::string doctorDocument(const std::vector<DoctorCheck>& checks);

}  // namespace runhound
