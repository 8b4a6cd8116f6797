// The log command: find one job of a run and print its log from the first
// source that has it.
#include "cmd_log.h"

#include <charconv>
#include <csignal>
#include <string>
#include <vector>

#include "flags.h"
#include "base/format.h"
#include "gitea/run_reader.h"
#include "base/text.h"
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

gitea::Result<gitea::Job> pickJob(const gitea::Run& run, int64_t index) {
  const int64_t n = static_cast<int64_t>(run.Jobs.size());
  if (index < 0 || index >= n)
    return {{}, gitea::Failf("run %d has %d jobs (0..%d)", run.Number, n, n - 1)};
  return {run.Jobs[static_cast<size_t>(index)], {}};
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
  auto [number, numberErr] = parseRunNumber(words[1]);
  if (numberErr) die("%v", numberErr);

  // The run with its jobs: from the run routes where they answer, so that
  // skipped jobs count and each job is at its latest attempt. What does not
  // wait for the task list goes out with it.
  gitea::RunReader reader(client);
  reader.PrefetchRunOf(repo, kLogTaskLimit);
  auto [tasks, tasksErr] = client.Tasks(repo, kLogTaskLimit);
  if (tasksErr) die("%v", tasksErr);
  auto [run, runErr] = reader.RunOf(repo, number, tasks, kLogTaskLimit);
  if (runErr) die("%v", runErr);
  auto [job, jobErr] = pickJob(run, index);
  if (jobErr) die("%v", jobErr);
  // A job no runner took (skipped, held back, waiting) has no log anywhere.
  if (job.TaskID == 0)
    die("job %d of run %d has no log: no runner has taken it (%s)", index, number,
        gitea::Visible(job.Word));

  // The sources in turn; the first that delivers wins and the failures of
  // the ones before it are not reported. Every answer is checked against
  // the latest attempt's task by the file name it gives.
  if (!cfg.Token.empty()) {
    // The API route is keyed by job ID; where the jobs are not listed, the
    // task ID is asked instead, which the file name check then judges.
    const gitea::LogOutcome log = job.ID != 0
                                      ? client.LogAPIJob(repo, job.ID, job.TaskID, toStdout)
                                      : client.LogAPI(repo, job.TaskID, toStdout);
    endIfCutShort(log);
    if (!log.Err) return;
  }
  {
    // Up to Gitea 1.25 the web route takes the run number and the job's
    // index among all the run's jobs; from 1.26 the run ID and the job ID.
    const bool byID = run.ID != 0 && job.ID != 0 && reader.KeysWebLogsByID();
    const gitea::LogOutcome log = byID ? client.LogWeb(repo, run.ID, job.ID, job.TaskID, toStdout)
                                       : client.LogWeb(repo, number, index, job.TaskID, toStdout);
    endIfCutShort(log);
    if (!log.Err) return;
  }

  // The log store is addressed by task ID, so it always holds this job's log.
  const std::string path = gitea::ZstPath(cfg.LogDir, cfg.Owner, repo, job.TaskID);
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
