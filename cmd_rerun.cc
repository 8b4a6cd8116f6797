// The rerun command: ask Gitea to run a run again, and perhaps wait on the
// attempt it made.
#include <string>
#include <vector>

#include "cmd_log.h"
#include "cmd_wait.h"
#include "flags.h"
#include "gitea/number_run.h"
#include "gitea/rerun.h"
#include "gitea/run_source.h"
#include "report.h"
#include "runhound.h"

namespace runhound {

void cmdRerun(const gitea::Client& client, Args args) {
  OptionSet options = rerunOptions();
  const std::vector<std::string> words = parseInterspersed(options, args);
  if (words.size() != 2) die("rerun needs: runhound rerun <repo> <run-number>");
  const std::string& repo = words[0];
  auto [number, numberErr] = parseRunNumber(words[1]);
  if (numberErr) die("%v", numberErr);
  const std::string& jobWord = options.StringValue("job");
  const bool failed = options.BoolValue("failed");
  if (failed && !jobWord.empty()) die("-failed re-runs the failed jobs: it does not go with -job");

  // Asked first: a server without the routes is told apart from a refusal,
  // and is sent nothing but GETs.
  if (base::Failure err = gitea::RerunSupported(client.Version())) die("%v", err);
  gitea::RunSource source(client);
  gitea::RunNumberReader reader(source);
  auto [run, runErr] = reader.Read(repo, number, kLogTaskLimit);
  if (runErr) die("%v", runErr);
  // The routes take the run's ID, which 1.26's task addresses always give.
  if (run.ID == 0) die("run %d: the server did not give its ID", number);
  gitea::Client::RerunScope scope =
      failed ? gitea::Client::RerunScope::kFailed : gitea::Client::RerunScope::kRun;
  int64_t jobID = 0;
  if (!jobWord.empty()) {
    auto [index, indexErr] = jobIndex(run, jobWord);
    if (indexErr) die("%v", indexErr);
    auto [job, jobErr] = pickJob(run, index);
    if (jobErr) die("%v", jobErr);
    scope = gitea::Client::RerunScope::kJob;
    jobID = job.ID;
  }

  const base::Duration timeout = options.DurationValue("timeout");
  gitea::Rerunner rerun(client, run);
  auto [attempt, err] = rerun.Send(repo, scope, jobID);
  if (err) die("%v", err);
  notice(base::Format("run %d re-run (attempt %d)", number, attempt));
  if (!options.BoolValue("wait")) return;
  // The wait is on the attempt just made, never the one before.
  const gitea::RunFetcher fetch = [&rerun](std::string_view r) { return rerun.Attempt(r); };
  waitOnRun(client, repo, fetch, options.DurationValue("interval"), timeout,
            options.BoolValue("json"), options.BoolValue("fail-fast"));
}

}  // namespace runhound
