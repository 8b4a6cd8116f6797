// The log command's --tail, a transfer resumed where it was cut, and
// --follow: the built binary against the scripted Gitea, whose log routes
// serve ranges as Go's http.ServeContent does, at every version it plays,
// anonymous and with a token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "testing/cli.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"
#include "testing/gitea_callers.h"
#include "testing/tasks.h"

namespace {

using testing::Done;
using testing::FakeForge;
using testing::Gitea;
using testing::GiteaJob;
using testing::GiteaRun;
using testing::Running;
using testing::Caller;
using testing::everyCaller;
using testing::name;
using testing::Runhound;
using testing::RunResult;

using Moments = std::vector<std::vector<GiteaRun>>;

// `n` log lines as Gitea stores them, each `width` bytes of text after its
// time stamp, numbered from `first`.
std::string logLines(int first, int n, size_t width = 20) {
  std::string out;
  for (int i = first; i < first + n; ++i) {
    std::string text = base::Format("line %d ", i);
    text.resize(std::max(width, text.size()), '.');
    out += base::Format("2025-01-02T03:04:%02d.1234560Z %s\n", i % 60, text);
  }
  return out;
}

// The last `n` lines of `text`, every one ending in a line feed.
std::string lastLines(const std::string& text, int n) {
  size_t at = text.size() - 1;
  for (int i = 0; i < n && at != std::string::npos && at > 0; ++i) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

// Run 7 (ID 40) of one job "test", ID 81, task 12, with log `log`.
Moments oneJob(GiteaJob job) { return {{{40, 7, "ci", {std::move(job)}}}}; }

GiteaJob failed(std::string log) {
  GiteaJob j = Done(81, "test", "failure", 12);
  j.Log = std::move(log);
  return j;
}

// The log route's requests of a run, with their Range headers.
std::vector<std::string> logRanges(const FakeForge& f) {
  std::vector<std::string> out;
  for (const testing::Request& r : f.Requests()) {
    if (r.Target.ends_with("/logs")) out.push_back(r.Header("Range"));
  }
  return out;
}

TEST(LogTail, LastLinesOfEveryVersionAndCaller) {
  // Long lines need the pieces before the end: 64 KiB, then 64 KiB more,
  // then 128 KiB.
  const std::string shortLines = logLines(1, 5000);
  const std::string longLines = logLines(1, 40, 10000);
  struct Case {
    const char* Name;
    std::string Log;
    int Tail;
    std::string Want;
    std::vector<std::string> Ranges;
  };
  const Case cases[] = {
      {"the last line", shortLines, 1, lastLines(shortLines, 1), {"bytes=-65536"}},
      {"a hundred lines", shortLines, 100, lastLines(shortLines, 100), {"bytes=-65536"}},
      {"long lines",
       longLines,
       20,
       lastLines(longLines, 20),
       {"bytes=-65536",
        base::Format("bytes=%d-%d", longLines.size() - 131072, longLines.size() - 65537),
        base::Format("bytes=%d-%d", longLines.size() - 262144, longLines.size() - 131073)}},
      {"more lines than the log has",
       longLines,
       100,
       longLines,
       {"bytes=-65536",
        base::Format("bytes=%d-%d", longLines.size() - 131072, longLines.size() - 65537),
        base::Format("bytes=%d-%d", longLines.size() - 262144, longLines.size() - 131073),
        base::Format("bytes=0-%d", longLines.size() - 262145)}},
      {"a last line without a line feed", "one\ntwo\nthree", 2, "two\nthree", {"bytes=-65536"}},
      {"an empty log", "", 5, "", {"bytes=-65536"}},
  };
  for (const Case& c : cases) {
    for (const Caller& s : everyCaller()) {
      SCOPED_TRACE(std::string(c.Name) + ", " + name(s));
      FakeForge f;
      GiteaJob job = failed(c.Log);
      // An empty log is one the scripted server replaces with its own line.
      if (c.Log.empty()) job.Log = " ";
      testing::ServeGitea(f, "hound", "app", oneJob(job), s.Version);
      Runhound rh;
      rh.ConfigFor(f.URL(), s.Token);
      const RunResult r = rh.Run({"log", "app", "7", "--tail", std::to_string(c.Tail)});
      EXPECT_EQ(r.Err, "");
      EXPECT_EQ(r.Status, 0);
      EXPECT_TRUE(r.Out == (c.Log.empty() ? " " : c.Want))
          << r.Out.size() << " bytes, want " << c.Want.size();
      EXPECT_EQ(logRanges(f), c.Ranges);
    }
  }
}

TEST(LogTail, ServerThatIgnoresRangeIsReadWhole) {
  // A proxy that drops Range: the answer is 200 and the whole log, of which
  // the last lines are kept as it streams past.
  const std::string log = logLines(1, 200000);
  const std::vector<gitea::Task> tasks = {testing::MakeTask(80, 8, "build", "failure")};
  FakeForge f;
  f.On("/api/v1/repos/hound/app/actions/tasks?limit=50&page=1",
       {{.Body = testing::TaskListJSON(tasks)}});
  f.On("/hound/app/actions/runs/8/jobs/0/logs",
       {{.ContentType = "text/plain; charset=utf-8", .Body = log}});
  Runhound rh;
  rh.ConfigFor(f.URL());
  const RunResult r = rh.Run({"log", "app", "8", "--tail", "3"});
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, lastLines(log, 3));
  EXPECT_EQ(logRanges(f), std::vector<std::string>{"bytes=-65536"});
}

TEST(LogResume, CutTransferResumesFromTheByteReached) {
  const std::string log = logLines(1, 30000);
  const size_t cut = 100000;
  struct Case {
    int Cuts;
    int Status;
  };
  const Case cases[] = {{1, 0}, {3, 0}, {4, 1}};
  for (const Case& c : cases) {
    for (const Caller& s : everyCaller()) {
      SCOPED_TRACE(std::to_string(c.Cuts) + " cuts, " + name(s));
      FakeForge f;
      GiteaJob job = failed(log);
      job.Cuts = c.Cuts;
      job.CutAfter = cut;
      testing::ServeGitea(f, "hound", "app", oneJob(job), s.Version);
      Runhound rh;
      rh.ConfigFor(f.URL(), s.Token);
      const RunResult r = rh.Run({"log", "app", "7"});
      EXPECT_EQ(r.Status, c.Status);
      // Every byte once: the whole log, or as far as the last resume got.
      std::vector<std::string> want = {""};
      const int asks = std::min(c.Cuts + 1, 4);
      for (int i = 1; i < asks; ++i) want.push_back(base::Format("bytes=%d-", i * cut));
      EXPECT_EQ(logRanges(f), want);
      if (c.Status == 0) {
        EXPECT_TRUE(r.Out == log) << r.Out.size();
        EXPECT_EQ(r.Err, "");
      } else {
        EXPECT_TRUE(r.Out == log.substr(0, 4 * cut)) << r.Out.size();
        EXPECT_TRUE(r.Err.starts_with(
            base::Format("runhound: log cut short after %d bytes: Get \"", 4 * cut)))
            << r.Err;
      }
    }
  }
}

TEST(LogResume, ResumedAnswerMustBeTheSameTasksLog) {
  // The job was re-run between the two requests: the resumed answer names
  // task 13, and none of it is printed.
  const std::string log = logLines(1, 1000);
  const std::vector<gitea::Task> tasks = {testing::MakeTask(12, 7, "test", "failure")};
  const auto answer = [](std::string body, int task) {
    return testing::Answer{
        .Headers = {{"Content-Disposition",
                     base::Format("attachment; filename=\"ci-test-%d.log\"", task)}},
        .ContentType = "text/plain; charset=utf-8",
        .Body = std::move(body)};
  };
  FakeForge f;
  f.On("/api/v1/repos/hound/app/actions/tasks?limit=50&page=1",
       {{.Body = testing::TaskListJSON(tasks)}});
  testing::Answer first = answer(log, 12);
  first.TruncateAfter = 1000;
  testing::Answer second = answer(log.substr(1000), 13);
  second.Status = 206;
  second.Headers.push_back(
      {"Content-Range", base::Format("bytes 1000-%d/%d", log.size() - 1, log.size())});
  f.On("/hound/app/actions/runs/7/jobs/0/logs", {first, second});
  Runhound rh;
  rh.ConfigFor(f.URL());
  const RunResult r = rh.Run({"log", "app", "7"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, log.substr(0, 1000));
  EXPECT_EQ(r.Err,
            "runhound: log cut short after 1000 bytes: the answer is the log of task 13 (file "
            "\"ci-test-13.log\"), not of task 12\n");
}

TEST(LogFollow, RunningJobsLogUntilItsVerdict) {
  // The log grows from poll to poll; what it adds is asked from the byte
  // reached (416 where nothing came), and the verdict is the job's.
  const std::string a = logLines(1, 3), b = logLines(4, 2), c = logLines(6, 4);
  const auto running = [](std::string log) {
    GiteaJob j = Running(81, "test", 12);
    j.Log = std::move(log);
    return j;
  };
  struct Case {
    std::string Conclusion;
    int Status;
    std::string Verdict;
  };
  const Case cases[] = {
      {"success", 0, "runhound: job 0 of run 7 finished green\n"},
      {"failure", 2, "runhound: job 0 of run 7 finished RED (failure)\n"},
      {"cancelled", 2, "runhound: job 0 of run 7 finished RED (cancelled)\n"},
  };
  for (const Case& k : cases) {
    for (const Caller& s : everyCaller()) {
      SCOPED_TRACE(k.Conclusion + ", " + name(s));
      GiteaJob end = Done(81, "test", k.Conclusion, 12);
      end.Log = a + b + c;
      const Moments moments = {{{40, 7, "ci", {running(a)}}},
                               {{40, 7, "ci", {running(a + b)}}},
                               {{40, 7, "ci", {running(a + b)}}},
                               {{40, 7, "ci", {end}}}};
      FakeForge f;
      testing::ServeGitea(f, "hound", "app", moments, s.Version);
      Runhound rh;
      rh.ConfigFor(f.URL(), s.Token);
      const RunResult r = rh.Run({"log", "app", "7", "--follow", "--interval", "1ms"});
      EXPECT_EQ(r.Out, a + b + c);
      EXPECT_EQ(r.Err, k.Verdict);
      EXPECT_EQ(r.Status, k.Status);
      const std::vector<std::string> want = {"", base::Format("bytes=%d-", a.size()),
                                             base::Format("bytes=%d-", (a + b).size()),
                                             base::Format("bytes=%d-", (a + b).size())};
      EXPECT_EQ(logRanges(f), want);
    }
  }
}

TEST(LogFollow, FinishedJobEndsWithItsVerdictAtOnce) {
  FakeForge f;
  testing::ServeGitea(f, "hound", "app", oneJob(failed("done\n")), Gitea::k1_26);
  Runhound rh;
  rh.ConfigFor(f.URL(), "secret");
  const RunResult r = rh.Run({"log", "app", "7", "--follow", "--tail", "1"});
  EXPECT_EQ(r.Out, "done\n");
  EXPECT_EQ(r.Err, "runhound: job 0 of run 7 finished RED (failure)\n");
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(logRanges(f), std::vector<std::string>{"bytes=-65536"});
}

}  // namespace
