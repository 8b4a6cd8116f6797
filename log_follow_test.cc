/*
 * Follows a job whose refresh always reports it running against a fake Gitea server and a fake
 * clock, so the time-out is the only thing that ends followLog; the test checks the exit status,
 * the verdict text, the bytes printed, the number of refreshes and each sleep taken.
 */
#include "log_follow.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_clock.h"
#include "testing/fake_forge.h"
#include "testing/fake_gitea.h"

namespace runhound {
namespace {

// A job that reads as active, so followLog keeps polling; its ID 81 and TaskID 12 are the same
// numbers the fake server's job and the log target use.
gitea::Job runningJob() {
  gitea::Job j;
  j.Name = "test";
  j.State = gitea::JobState::kRunning;
  j.Word = "running";
  j.ID = 81;
  j.TaskID = 12;
  return j;
}

TEST(FollowLog, EndsAtTheTimeOutWithStatus3AndWhatCameMeanwhile) {
  // Polls every 2s within 7s: three sleeps, the log read after each; the
  // fourth would pass the time-out.
  testing::GiteaJob running = testing::Running(81, "test", 12);
  running.Log = "one\n";
  testing::GiteaJob grown = running;
  grown.Log = "one\ntwo\n";
  testing::FakeForge f;
  testing::ServeGitea(f, "hound", "app", {{{40, 7, "ci", {running}}}, {{40, 7, "ci", {grown}}}},
                      testing::Gitea::k1_26);
  const gitea::Client client = gitea::Client::New(f.URL(), "hound", "secret");
  const gitea::LogTarget target = client.APIJobLogTarget("app", 81, 12);
  testing::FakeClock clock;
  int reads = 0;
  // Counts the refreshes, one per poll; the job never leaves kRunning, so every poll sleeps again.
  const JobSource refresh = [&reads]() -> base::Result<gitea::Job> {
    ++reads;
    return {runningJob(), {}};
  };
  LogShape shape;
  shape.Follow = true;
  shape.Interval = base::Seconds(2);
  shape.Timeout = base::Seconds(7);
  std::string out;
  // Following starts at byte 4, the length of "one\n", so only what the log gained after it is
  // printed.
  auto [end, err] = followLog(client, target, 4, runningJob(), 0, 7, refresh, shape, clock,
                              [&out](std::string_view b) { out.append(b); });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(end.Status, 3);
  EXPECT_EQ(end.Verdict, "timeout — job 0 of run 7 still running");
  EXPECT_EQ(out, "two\n");
  // The three log reads together print only the 4 bytes of "two\n".
  EXPECT_EQ(end.Written, 4);
  EXPECT_EQ(reads, 3);
  // Sleeps happen while elapsed plus 2s stays within 7s: 0+2, 2+2 and 4+2 pass, but 6+2=8 passes
  // the time-out, so there are three sleeps.
  EXPECT_EQ(clock.Sleeps(), (std::vector<base::Duration>(3, base::Seconds(2))));
}

}  // namespace
}  // namespace runhound
