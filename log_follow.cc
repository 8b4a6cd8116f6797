// printLog, followLog and storePipeline: a log's last lines, a running
// job's log as it grows, and the log store's last lines.
#include "log_follow.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/format.h"
#include "base/line_tail.h"
#include "base/text.h"
#include "report.h"

namespace runhound {

gitea::LogOutcome printLog(const gitea::Client& client, const gitea::LogTarget& target,
                           const LogShape& shape, const gitea::LogWriter& out) {
  if (shape.Tail > 0) return client.TailLog(target, shape.Tail, out);
  return client.ReadLog(target, 0, out);
}

int64_t reachedBy(const gitea::LogOutcome& log) {
  return log.Size >= 0 ? log.Size : log.Start + log.Written;
}

FollowEnd jobVerdict(const gitea::Job& job, int64_t index, int64_t run) {
  if (job.OK()) return {0, base::Format("job %d of run %d finished green", index, run), 0};
  return {2,
          base::Format("job %d of run %d finished RED (%s)", index, run, base::Visible(job.Word)),
          0};
}

FollowEnd timedOut(int64_t index, int64_t run) {
  return {3, base::Format("timeout — job %d of run %d still running", index, run), 0};
}

namespace {

// Sleeps out the interval and reads the job again; false when the next
// sleep would pass the time-out, as wait gives up.
bool nextPoll(base::Clock& clock, const LogShape& shape) {
  if (clock.Elapsed() + shape.Interval > shape.Timeout) return false;
  clock.Sleep(shape.Interval);
  return true;
}

}  // namespace

base::Result<FollowEnd> followLog(const gitea::Client& client, const gitea::LogTarget& target,
                                  int64_t reached, gitea::Job job, int64_t index, int64_t run,
                                  const JobSource& refresh, const LogShape& shape,
                                  base::Clock& clock, const gitea::LogWriter& out) {
  int64_t written = 0;
  while (job.Active()) {
    if (!nextPoll(clock, shape)) {
      FollowEnd end = timedOut(index, run);
      end.Written = written;
      return {end, {}};
    }
    // The job first, then its log: once the job reads as ended, the log
    // read after it is whole.
    auto [now, err] = refresh();
    if (err) return {{0, "", written}, err};
    job = std::move(now);
    const gitea::LogOutcome log = client.ReadLog(target, reached, out);
    written += log.Written;
    if (log.Err) return {{0, "", written}, log.Err};
    reached = std::max(reached, reachedBy(log));
  }
  FollowEnd end = jobVerdict(job, index, run);
  end.Written = written;
  return {end, {}};
}

base::Result<std::optional<gitea::Job>> awaitJob(gitea::Job job, const JobSource& refresh,
                                                 const LogShape& shape, base::Clock& clock) {
  while (job.Active()) {
    if (!nextPoll(clock, shape)) return {std::nullopt, {}};
    auto [now, err] = refresh();
    if (err) return {std::nullopt, err};
    job = std::move(now);
  }
  return {job, {}};
}

PipelineEnd storePipeline(const std::vector<std::string>& first,
                          const std::vector<std::string>& second, int64_t tail,
                          base::Duration stall, int out) {
  if (tail <= 0) return runPipeline(first, second, out, stall);
  // The second program writes into a pipe whose other end a thread of ours
  // reads into the tail, for as long as the pipeline runs; ours is the only
  // copy of the writing end left once it has ended, and closing it ends the
  // thread's reading.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return {base::Failf("cannot make a pipe: %s", std::strerror(errno))};
  }
  base::LineTail kept(tail);
  std::thread reader([fd = ends[0], &kept] {
    char buf[64 * 1024];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
      if (n > 0) kept.Write(std::string_view(buf, static_cast<size_t>(n)));
    }
  });
  PipelineEnd end = runPipeline(first, second, ends[1], stall);
  close(ends[1]);
  reader.join();
  close(ends[0]);
  if (!end.Err && end.Caught == 0) {
    if (out == STDOUT_FILENO) {
      writeOut(kept.Lines());
    } else {
      if (!writeAll(out, kept.Lines()))
        die("writing the log's last lines: %s", std::strerror(errno));
    }
  }
  return end;
}

}  // namespace runhound
