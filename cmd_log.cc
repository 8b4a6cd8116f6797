// The log command: find one job of a run and print its log from the first
// source that has it.
#include "cmd_log.h"

#include <charconv>
#include <csignal>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/text.h"
#include "flags.h"
#include "gitea/number_run.h"
#include "gitea/run_source.h"
#include "log_follow.h"
#include "pipeline.h"
#include "report.h"
#include "runhound.h"

namespace runhound {

base::Result<int64_t> parseRunNumber(std::string_view word) {
  // A sign, then decimal digits only: no base prefix, no underscores.
  std::string_view digits = word;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  const base::Failure bad = base::Failf("%q is not a run number", word);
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

namespace {

// The names of `run`'s jobs in index order, comma-separated.
std::string jobNames(const gitea::Run& run) {
  std::string out;
  for (const gitea::Job& j : run.Jobs) {
    if (!out.empty()) out += ", ";
    out += base::Visible(j.Name);
  }
  return out;
}

}  // namespace

base::Result<gitea::Job> pickJob(const gitea::Run& run, int64_t index) {
  const int64_t n = static_cast<int64_t>(run.Jobs.size());
  if (index < 0 || index >= n)
    return {{}, base::Failf("run %d has %d jobs (0..%d: %s)", run.Number, n, n - 1, jobNames(run))};
  return {run.Jobs[static_cast<size_t>(index)], {}};
}

base::Result<int64_t> jobIndex(const gitea::Run& run, std::string_view word) {
  if (const base::Result<int64_t> index = base::ParseInt(word); !index.Err) return index;
  std::vector<std::string> named;
  int64_t found = -1;
  for (size_t i = 0; i < run.Jobs.size(); ++i) {
    if (run.Jobs[i].Name != word) continue;
    found = static_cast<int64_t>(i);
    named.push_back(std::to_string(i));
  }
  if (named.empty())
    return {0, base::Failf("run %d has no job %q (jobs: %s)", run.Number, word, jobNames(run))};
  if (named.size() > 1) {
    std::string indexes;
    for (const std::string& i : named) indexes += (indexes.empty() ? "" : ", ") + i;
    return {0, base::Failf("run %d has %d jobs named %q: give the index (%s)", run.Number,
                           static_cast<int64_t>(named.size()), word, indexes)};
  }
  return {found, {}};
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

// What an HTTP source answered, for the failure of the last: the status of a
// refusal, or the failure itself (a page, another job's log, no connection).
std::string answered(const gitea::LogOutcome& log) {
  if (log.Refusal != 0) return base::Format("%d", log.Refusal);
  return log.Err.Message();
}

// The remote command's exit statuses for a log the store does not hold
// compressed: the uncompressed file is there (LOG_COMPRESSION = none), or
// neither is.
constexpr int kOnlyPlain = 45;
constexpr int kNoFile = 44;

// One remote command: the compressed log where it is there, else an empty
// zstd frame (so that zstd, reading nothing else, ends content and quiet)
// and a status that tells which of the two cases it is. Every path is one
// word of the remote shell.
std::string storeCommand(const std::string& zst, const std::string& plain) {
  return base::Format(
      "test -e %s && exec cat %s; printf '\\050\\265\\057\\375\\040\\000\\001\\000\\000'; "
      "test -e %s && exit %d; exit %d",
      shellQuote(zst), shellQuote(zst), shellQuote(plain), kOnlyPlain, kNoFile);
}

// Whether the pipeline failed only by ssh's (the remote command's) exit
// status `status`, in the pipeline's wording.
bool remoteEnded(const PipelineEnd& end, int status) {
  return end.Err && end.Err.Message() == base::Format("ssh: exit status %d", status);
}

// Ends the command as the pipeline's signals say: by a signal that reached
// it (ssh and the second program got it as well), or as its own write to a
// closed standard output would have when the second program met one.
void endBySignals(const PipelineEnd& end) {
  if (end.Caught != 0) endBySignal(end.Caught);
  if (end.SecondSignal == SIGPIPE) outputClosed();
}

// The log store over ssh: task `taskID`'s log, compressed where the server
// compresses logs, else as it is, to descriptor `out`; its last `tail`
// lines where that is above 0. `tried` says what the HTTP routes answered.
void readStore(const config& cfg, const gitea::Run& run, const gitea::Job& job, int64_t index,
               const std::string& repo, int64_t taskID, int64_t tail, int out,
               const std::string& tried) {
  // The store's directories are named as the server spells the owner and
  // the repository, which may differ in case from what was typed.
  const gitea::RepoNames names = gitea::SpelledAsServer(run.HTMLURL, cfg.Owner, repo);
  const std::string path = gitea::ZstPath(cfg.LogDir, names.Owner, names.Repo, taskID);
  const std::string plain = path.substr(0, path.size() - std::string_view(".zst").size());
  notice(base::Format("HTTP routes failed, trying ssh %s cat %s", cfg.LogSSHHost, path));
  // A host that ssh would take for an option fails this source like a
  // missing ssh, without starting it.
  PipelineEnd end;
  end.Err = checkSSHHost(cfg.LogSSHHost);
  if (!end.Err) {
    end = storePipeline(sshCommand(cfg.LogSSHHost, storeCommand(path, plain)), {"zstd", "-d", "-c"},
                        tail, logStall(), out);
    endBySignals(end);
  }
  if (remoteEnded(end, kOnlyPlain)) {
    notice(base::Format("no compressed log there, trying ssh %s cat %s", cfg.LogSSHHost, plain));
    end = storePipeline(sshCommand(cfg.LogSSHHost, "exec cat " + shellQuote(plain)), {"cat"}, tail,
                        logStall(), out);
    endBySignals(end);
  }
  // Gitea keeps a log in its database while the job runs, and until the
  // runner's last report; then it moves it to the store, which its
  // retention later empties.
  if (remoteEnded(end, kNoFile)) {
    if (job.Active()) {
      die("job %d of run %d is still running: its log reaches the log store when it ends", index,
          run.Number);
    }
    die("job %d of run %d has no log in the log store (task %d): a log reaches it with the "
        "runner's last report, and leaves it when the server's log retention ends",
        index, run.Number, taskID);
  }
  if (end.Err) {
    // The pipeline names the first program in its failures, not the second.
    const std::string& why = end.Err.Message();
    const bool second = why.starts_with("exit status") || why.starts_with("signal:");
    const char* label = why.starts_with("ssh: ") ? "" : second ? "ssh: zstd: " : "ssh: ";
    die("all log sources failed (api/web/ssh): %s, %s%s", tried, label, why);
  }
}

// The log command's shape of output, from its options.
LogShape logShape(const OptionSet& options) {
  LogShape shape;
  shape.Tail = options.IntValue("tail");
  if (shape.Tail < 0) die("-tail takes a number of lines, not %d", shape.Tail);
  shape.Follow = options.BoolValue("follow");
  shape.Interval = options.DurationValue("interval");
  shape.Timeout = options.DurationValue("timeout");
  return shape;
}

// Ends the command with a followed job's verdict.
[[noreturn]] void endWith(const FollowEnd& end) {
  notice(end.Verdict);
  exitWith(end.Status);
}

// Follows the job whose log `log` printed from `target`, and ends the
// command with its verdict.
[[noreturn]] void endFollow(const gitea::Client& client, const gitea::LogTarget& target,
                            const gitea::LogOutcome& log, const gitea::Job& job, int64_t index,
                            int64_t run, const JobSource& refresh, const LogShape& shape,
                            base::Clock& clock) {
  // The task the first answer named: a re-run's log is another's.
  gitea::LogTarget same = target;
  if (same.TaskID == 0) same.TaskID = log.TaskID;
  auto [end, err] =
      followLog(client, same, reachedBy(log), job, index, run, refresh, shape, clock, toStdout);
  if (err && client.BudgetSpent()) endWith(timedOut(index, run));
  if (err) die("log cut short after %d bytes: %v", log.Written + end.Written, err);
  endWith(end);
}

}  // namespace

void cmdLog(const gitea::Client& client, const config& cfg, Args args) {
  OptionSet options = logOptions();
  const std::vector<std::string> words = parseInterspersed(options, args);
  if (words.size() != 2) die("log needs: runhound log <repo> <run-number>");
  const std::string& repo = words[0];
  auto [number, numberErr] = parseRunNumber(words[1]);
  if (numberErr) die("%v", numberErr);
  const LogShape shape = logShape(options);
  base::RealClock clock;
  // As wait, no request of a follow runs past its time-out.
  if (shape.Follow) client.SetBudget(shape.Timeout);

  // The run with its jobs: from the run routes where they answer, so that
  // skipped jobs count and each job is at its latest attempt. What does not
  // wait for the task list goes out with it.
  gitea::RunSource source(client);
  gitea::RunNumberReader reader(source);
  auto [run, runErr] = reader.Read(repo, number, kLogTaskLimit);
  if (runErr) die("%v", runErr);
  if (options.BoolValue("failed")) {
    if (shape.Follow) die("-follow follows one job: it does not go with -failed");
    printFailed(client, cfg, reader, run, repo, shape.Tail);
    return;
  }
  auto [index, indexErr] = jobIndex(run, options.StringValue("job"));
  if (indexErr) die("%v", indexErr);
  auto [job, jobErr] = pickJob(run, index);
  if (jobErr) die("%v", jobErr);
  printLog(client, cfg, reader, run, job, index, repo, {toStdout, STDOUT_FILENO}, shape, clock);
}

void printLog(const gitea::Client& client, const config& cfg, gitea::RunNumberReader& reader,
              const gitea::Run& run, const gitea::Job& job, int64_t index, const std::string& repo,
              const LogSink& sink, const LogShape& shape, base::Clock& clock) {
  const int64_t number = run.Number;
  // A job no runner took (skipped, held back, waiting) has no log anywhere.
  if (job.TaskID == 0 && !job.TaskUnknown)
    die("job %d of run %d has no log: no runner has taken it (%s)", index, number,
        base::Visible(job.Word));

  // The sources in turn; the first that delivers wins and the failures of
  // the ones before it are not reported. Every answer is checked against
  // the latest attempt's task by the file name it gives; where the task is
  // not known (another job of the run has this one's name), a route keyed
  // by the job tells it by that name.
  int64_t taskID = job.TaskID;
  const auto learn = [&taskID](const gitea::LogOutcome& log) {
    if (taskID == 0) taskID = log.TaskID;
  };
  // The job read again, for --follow.
  const JobSource refresh = [&]() -> base::Result<gitea::Job> {
    auto [again, againErr] = reader.Read(repo, number, kLogTaskLimit);
    if (againErr) return {{}, againErr};
    return pickJob(again, index);
  };
  // A route that delivered prints the rest, where the job is followed.
  const auto delivered = [&](const gitea::LogTarget& target, const gitea::LogOutcome& log) {
    if (shape.Follow) endFollow(client, target, log, job, index, number, refresh, shape, clock);
  };
  // The API route is keyed by job ID, which only the run routes give: no
  // Gitea keys it by task ID.
  // What each answered, should the last source fail too.
  std::string tried = cfg.Token.empty() ? "api: not asked without a token"
                                        : "api: not asked (the server lists no job IDs)";
  if (!cfg.Token.empty() && job.ID != 0) {
    const gitea::LogTarget target = client.APIJobLogTarget(repo, job.ID, taskID);
    const gitea::LogOutcome log = printLog(client, target, shape, sink.Out);
    endIfCutShort(log);
    if (!log.Err) return delivered(target, log);
    learn(log);
    tried = "api: " + answered(log);
  }
  {
    // Up to Gitea 1.25 the web route takes the run number and the job's
    // index among all the run's jobs (by job ID, as they are listed here
    // once the run routes gave them); from 1.26 the run ID and the job ID.
    const bool byID = run.ID != 0 && job.ID != 0 && gitea::KeysWebLogsByID(client.Version());
    const gitea::LogTarget target = byID ? client.WebLogTarget(repo, run.ID, job.ID, taskID)
                                         : client.WebLogTarget(repo, number, index, taskID);
    const gitea::LogOutcome log = printLog(client, target, shape, sink.Out);
    endIfCutShort(log);
    if (!log.Err) return delivered(target, log);
    learn(log);
    tried += ", web: " + answered(log);
  }
  if (taskID == 0) {
    die("job %d of run %d has the name %q of another job of the run, and no log route named its "
        "task: the log store keeps logs by task alone",
        index, number, base::Visible(job.Name));
  }
  // The store has a log once its job ended: a job followed is waited for.
  gitea::Job ended = job;
  if (shape.Follow && job.Active()) {
    auto [now, endErr] = awaitJob(job, refresh, shape, clock);
    if (endErr) die("%v", endErr);
    if (!now) endWith(timedOut(index, number));
    ended = *now;
    if (ended.TaskID != 0) taskID = ended.TaskID;
  }
  readStore(cfg, run, ended, index, repo, taskID, shape.Tail, sink.StoreOut, tried);
  if (shape.Follow) endWith(jobVerdict(ended, index, number));
}

}  // namespace runhound
