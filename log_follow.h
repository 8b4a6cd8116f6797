// How the log command prints a job's log over HTTP: whole, its last lines,
// or followed while the job runs; and the log store's output cut to its
// last lines.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "base/failure.h"
#include "gitea/actions.h"
#include "gitea/client.h"
#include "pipeline.h"

namespace runhound {

// The log command's --tail, --follow, --interval and --timeout.
struct LogShape {
  int64_t Tail = 0;  // the last lines only; 0 for the whole log
  bool Follow = false;
  base::Duration Interval = base::Seconds(2);
  base::Duration Timeout = base::Minutes(30);
};

// The log of `target` to `out`: its last shape.Tail lines (Client::TailLog)
// or all of it (Client::ReadLog).
gitea::LogOutcome printLog(const gitea::Client& client, const gitea::LogTarget& target,
                           const LogShape& shape, const gitea::LogWriter& out);

// The byte of the log a read has reached: the log's length as the answer
// told it, else where the bytes written end.
int64_t reachedBy(const gitea::LogOutcome& log);

// The job as it stands now, read again.
using JobSource = std::function<base::Result<gitea::Job>()>;

// How following a job ended: the status the command ends with (0 green, 2
// red, 3 at the time-out) and the notice that says so; the bytes printed
// while following.
struct FollowEnd {
  int Status = 0;
  std::string Verdict;
  int64_t Written = 0;
};

// The verdict on a job that is no longer active, as wait gives it on a run.
FollowEnd jobVerdict(const gitea::Job& job, int64_t index, int64_t run);
// The verdict at the time-out, the job still active.
FollowEnd timedOut(int64_t index, int64_t run);

// Follows `job` (job `index` of run `run`) from byte `reached` of the log
// of `target`: while it is active, every shape.Interval, reads it again and
// prints what its log added from the byte reached, until it ends (the log
// read once more after the job is seen to end: Gitea marks the job done
// after the runner's last log report) or the next sleep would pass
// shape.Timeout. A failure of a read ends it with that failure and the
// bytes printed so far in Written.
base::Result<FollowEnd> followLog(const gitea::Client& client, const gitea::LogTarget& target,
                                  int64_t reached, gitea::Job job, int64_t index, int64_t run,
                                  const JobSource& refresh, const LogShape& shape,
                                  base::Clock& clock, const gitea::LogWriter& out);

// Waits, as followLog does, for `job` to end without reading its log: for
// the log store, which has a log only once its job ended. The job as it
// ended, or nullopt at the time-out.
base::Result<std::optional<gitea::Job>> awaitJob(gitea::Job job, const JobSource& refresh,
                                                 const LogShape& shape, base::Clock& clock);

// runPipeline(first, second, out), or with `tail` above 0 only the last
// `tail` lines of what second writes, kept as it writes them and written to
// descriptor `out` once it ends.
PipelineEnd storePipeline(const std::vector<std::string>& first,
                          const std::vector<std::string>& second, int64_t tail,
                          base::Duration stall, int out = STDOUT_FILENO);

}  // namespace runhound
