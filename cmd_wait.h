// The wait on one run, shared by wait and rerun --wait.
#pragma once

#include <string>

#include "base/duration.h"
#include "gitea/client.h"
#include "gitea/wait.h"

namespace runhound {

// Waits on the run `fetch` reads at every poll, as wait does: the job lines
// (or with `json` the document) and the verdict, and the status that goes
// with it (0 green, 2 red, 3 timeout); dies on a failed fetch. With
// `failFast`, as wait --fail-fast.
void waitOnRun(const gitea::Client& client, const std::string& repo, const gitea::RunFetcher& fetch,
               base::Duration interval, base::Duration timeout, bool json, bool failFast);

}  // namespace runhound
