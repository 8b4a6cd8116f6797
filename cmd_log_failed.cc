// log --failed: the failed jobs of a run, each cut to the step it failed
// at where the server names the job's steps, else whole.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/format.h"
#include "base/line_tail.h"
#include "cmd_log.h"
#include "gitea/steps.h"
#include "report.h"

namespace runhound {
namespace {

// What a job prints after the line that introduces it, which names the
// lines and so waits for the log's end: in memory up to kInMemory bytes,
// beyond in an unnamed temporary file, so that a step of any size costs
// bounded memory.
class Spool {
 public:
  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() {
    if (file_ != nullptr) std::fclose(file_);
  }

  void Write(std::string_view bytes) {
    if (file_ == nullptr && held_.size() + bytes.size() <= kInMemory) {
      held_.append(bytes);
      return;
    }
    if (file_ == nullptr) file_ = temporary();
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      die("holding the step's lines: %s", std::strerror(errno));
  }

  // Hands what it holds to `out` in pieces.
  void CopyTo(const gitea::LogWriter& out) {
    out(held_);
    if (file_ == nullptr) return;
    std::rewind(file_);
    copy(file_, out);
  }

  // A temporary file that goes with the process; dies where none can be made.
  static FILE* temporary() {
    FILE* f = std::tmpfile();
    if (f == nullptr) die("cannot make a temporary file: %s", std::strerror(errno));
    return f;
  }

  // Hands the rest of `f` to `out` in pieces.
  template <class Out>
  static void copy(FILE* f, const Out& out) {
    char buf[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out(std::string_view(buf, n));
    if (std::ferror(f)) die("reading a temporary file: %s", std::strerror(errno));
  }

 private:
  static constexpr size_t kInMemory = size_t{8} << 20;
  std::string held_;
  FILE* file_ = nullptr;
};

void introduce(const gitea::Run& run, const gitea::Job& job, size_t index) {
  notice(base::Format("job %d %q of run %d failed", static_cast<int64_t>(index), job.Name,
                      run.Number));
}

void toStdout(std::string_view bytes) { writeOut(bytes); }

// The whole log of job `index`, or its last `tail` lines.
void printWhole(const gitea::Client& client, const config& cfg, gitea::RunNumberReader& reader,
                const gitea::Run& run, size_t index, const std::string& repo, int64_t tail,
                base::Clock& clock) {
  const gitea::Job& job = run.Jobs[index];
  introduce(run, job, index);
  LogShape shape;
  shape.Tail = tail;
  printLog(client, cfg, reader, run, job, static_cast<int64_t>(index), repo,
           {toStdout, STDOUT_FILENO}, shape, clock);
}

}  // namespace

void printFailed(const gitea::Client& client, const config& cfg, gitea::RunNumberReader& reader,
                 const gitea::Run& run, const std::string& repo, int64_t tail) {
  base::RealClock clock;
  bool any = false;
  for (size_t i = 0; i < run.Jobs.size(); ++i) {
    const gitea::Job& job = run.Jobs[i];
    if (job.State != gitea::JobState::kFailure) continue;
    any = true;
    const gitea::WorkflowStep* step = gitea::FailedStep(job.Steps);
    if (step == nullptr) {
      printWhole(client, cfg, reader, run, i, repo, tail, clock);
      continue;
    }
    // The log is read through once, the step's lines kept aside: the line
    // that introduces them names their numbers, known at the log's end. The
    // log store writes to a descriptor, read back after it.
    Spool spool;
    gitea::StepLines lines(gitea::SecondsOf(*step),
                           [&spool](std::string_view bytes) { spool.Write(bytes); });
    FILE* store = Spool::temporary();
    printLog(client, cfg, reader, run, job, static_cast<int64_t>(i), repo,
             {[&lines](std::string_view bytes) { lines.Feed(bytes); }, fileno(store)}, LogShape{},
             clock);
    std::rewind(store);
    Spool::copy(store, [&lines](std::string_view bytes) { lines.Feed(bytes); });
    std::fclose(store);
    lines.Finish();
    if (lines.FirstLine() == 0) {
      // No line carries the step's seconds (a runner whose clock the stamps
      // do not share): the whole log, as where steps are not known.
      printWhole(client, cfg, reader, run, i, repo, tail, clock);
      continue;
    }
    notice(base::Format(
        "job %d %q of run %d failed at step %d %q (lines %d-%d of %d, step bounds known to the "
        "second)",
        static_cast<int64_t>(i), job.Name, run.Number, step->Number, step->Name, lines.FirstLine(),
        lines.LastLine(), lines.Lines()));
    if (tail <= 0) {
      spool.CopyTo(toStdout);
      continue;
    }
    // The step's last lines: its whole lines are what was kept.
    base::LineTail kept(tail);
    spool.CopyTo([&kept](std::string_view bytes) { kept.Write(bytes); });
    writeOut(kept.Lines());
  }
  if (!any) die("run %d has no failed job", run.Number);
}

}  // namespace runhound
