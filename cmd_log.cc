// The log command: find one job of a run and print its log from the first
// source that has it.
#include "cmd_log.h"

#include <charconv>
#include <csignal>
#include <string>
#include <vector>

#include "flags.h"
#include "base/format.h"
#include "gitea/run_routes.h"
#include "pipeline.h"
#include "report.h"
#include "runhound.h"

namespace runhound {

gitea::Result<int64_t> parseRunNumber(std::string_view word) {
  // A sign, then decimal digits only: no base prefix, no underscores.
  std::string_view digits = word;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  const gitea::Failure bad = gitea::Failf("%q is not a run number", word);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return {0, bad};
  // from_chars reads a minus sign but not a plus sign.
  const char* const begin = word.starts_with('-') ? word.data() : digits.data();
  const char* const end = word.data() + word.size();
  int64_t value = 0;
  const auto [stop, ec] = std::from_chars(begin, end, value, 10);
  if (ec != std::errc() || stop != end) return {0, bad};
  return {value, {}};
}

gitea::Result<gitea::Task> pickJob(const std::vector<gitea::Task>& tasks, int64_t run,
                                   int64_t index) {
  std::vector<const gitea::Task*> kept;
  for (const gitea::Task& t : tasks) {
    if (t.RunNumber == run) kept.push_back(&t);
  }
  if (kept.empty())
    return {{}, gitea::Failf("run %d not found among the latest %d jobs", run, kLogTaskLimit)};
  const int64_t n = static_cast<int64_t>(kept.size());
  if (index < 0 || index >= n)
    return {{}, gitea::Failf("run %d has %d jobs (0..%d)", run, n, n - 1)};
  // The list is newest first; the index counts jobs in the order they were
  // created.
  return {*kept[static_cast<size_t>(n - 1 - index)], {}};
}

namespace {

// The HTTP routes write the log to standard output as it arrives.
void toStdout(std::string_view bytes) { writeOut(bytes); }

// A source that failed after part of the log went out cannot hand over to
// the next, which would print the log again from its start: the command
// ends, saying how much it printed.
void endIfCutShort(const gitea::LogOutcome& log) {
  if (log.Err && log.Written > 0) die("log cut short after %d bytes: %v", log.Written, log.Err);
}

}  // namespace

void cmdLog(const gitea::Client& client, const config& cfg, Args args) {
  OptionSet options = logOptions();
  const std::vector<std::string> words = parseInterspersed(options, args);
  if (words.size() != 2) die("log needs: runhound log <repo> <run-number>");
  const std::string& repo = words[0];
  const int64_t index = options.IntValue("job");
  auto [run, runErr] = parseRunNumber(words[1]);
  if (runErr) die("%v", runErr);

  auto [tasks, tasksErr] = client.Tasks(repo, kLogTaskLimit);
  if (tasksErr) die("%v", tasksErr);
  auto [job, jobErr] = pickJob(tasks, run, index);
  if (jobErr) die("%v", jobErr);

  // The sources in turn; the first that delivers wins and the failures of
  // the ones before it are not reported.
  if (!cfg.Token.empty()) {
    // The API route is keyed by job ID, which is not the task's: the run
    // routes name the jobs of the run with the task's name, and where names
    // repeat the file name tells which answer is this task's. Where they
    // are refused or do not know the run, the task ID is asked instead.
    gitea::RunRoutes routes(client);
    auto [jobIDs, idsErr] = routes.JobIDs(repo, run, job.Name);
    if (idsErr) die("%v", idsErr);
    gitea::LogOutcome log;
    if (jobIDs.empty()) log = client.LogAPI(repo, job.ID, toStdout);
    for (const int64_t jobID : jobIDs) {
      log = client.LogAPIJob(repo, jobID, job.ID, toStdout);
      endIfCutShort(log);
      if (!log.Err) break;
    }
    endIfCutShort(log);
    if (!log.Err) return;
  }
  {
    const gitea::LogOutcome log = client.LogWeb(repo, run, index, job.ID, toStdout);
    endIfCutShort(log);
    if (!log.Err) return;
  }

  // The log store is addressed by task ID, so it always holds this job's log.
  const std::string path = gitea::ZstPath(cfg.LogDir, cfg.Owner, repo, job.ID);
  notice(gitea::Format("HTTP routes failed, trying ssh %s cat %s", cfg.LogSSHHost, path));
  // A host that ssh would take for an option fails this source like a
  // missing ssh, without starting it.
  PipelineEnd end;
  end.Err = checkSSHHost(cfg.LogSSHHost);
  if (!end.Err) {
    end = runPipeline({"ssh", cfg.LogSSHHost, "cat " + shellQuote(path)}, {"zstd", "-d", "-c"},
                      STDOUT_FILENO, logStall());
  }
  // Ended by a signal, which ssh and zstd got as well: end by it too.
  if (end.Caught != 0) endBySignal(end.Caught);
  // zstd writes to our standard output: killed by SIGPIPE, it found the
  // reader gone, and the command ends as its own write would have (as the
  // HTTP routes end), not as a failed source.
  if (end.SecondSignal == SIGPIPE) outputClosed();
  if (end.Err) die("all log sources failed (api/web/ssh): %v", end.Err);
}

}  // namespace runhound
