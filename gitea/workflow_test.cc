// The run routes' records and the server's version, decoded.
#include "gitea/workflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using base::Failure;

namespace gitea {
namespace {

// Each body has the shape the server sends; a field absent from it, as "conclusion" is here,
// decodes to its empty value.
TEST(Runs, DecodeGiteaShapes) {
  WorkflowRunList runs;
  const Failure runsErr = DecodeRunList(
      R"({"workflow_runs":[{"id":1207,"url":"u","html_url":"h","display_title":"Draw",
          "path":"ci.yml@refs/heads/main","event":"push","run_attempt":0,"run_number":48,
          "head_sha":"3be81a6","head_branch":"main","status":"queued",
          "actor":{"id":1,"login":"hound"},"repository":{"id":3,"owner":{"id":1}},
          "started_at":"2025-06-12T16:18:09+02:00","completed_at":"1970-01-01T00:00:00Z"}],
          "total_count":48})",
      &runs);
  ASSERT_FALSE(runsErr) << runsErr.Message();
  ASSERT_EQ(runs.WorkflowRuns.size(), 1u);
  const WorkflowRun& run = runs.WorkflowRuns[0];
  EXPECT_EQ(run.ID, 1207);
  EXPECT_EQ(run.RunNumber, 48);
  EXPECT_EQ(run.Status, "queued");
  EXPECT_EQ(run.Conclusion, "");
  EXPECT_EQ(run.DisplayTitle, "Draw");
  EXPECT_EQ(run.Path, "ci.yml@refs/heads/main");
  // The +02:00 offset survives decoding: RFC3339() returns the time with the offset it was sent
  // with, not converted to UTC.
  EXPECT_EQ(run.StartedAt.RFC3339(), "2025-06-12T16:18:09+02:00");
  // total_count is read as sent, so it may differ from the number of runs in the list: 48 here
  // against one run.
  EXPECT_EQ(runs.TotalCount, 48);

  // The 1.25 releases call the list "jobs", a development version
  // "workflow_jobs"; steps may be null.
  for (const char* key : {"jobs", "workflow_jobs"}) {
    // Names the key in any failure below, so a failure shows which spelling of the list broke.
    SCOPED_TRACE(key);
    WorkflowJobList jobs;
    const Failure jobsErr = DecodeJobList(
        std::string(R"({")") + key + R"(":[{"id":5301,"url":"u","html_url":"h","run_id":1207,
            "run_url":"r","name":"unit-tests","labels":["ubuntu-latest"],"run_attempt":1,
            "head_sha":"3be81a6","head_branch":"main","status":"completed",
            "conclusion":"failure","runner_id":1,"runner_name":"pi5","steps":null,
            "created_at":"2025-06-12T14:18:09Z","started_at":"1970-01-01T00:00:00Z",
            "completed_at":"1970-01-01T00:00:00Z"}],"total_count":1})",
        &jobs);
    ASSERT_FALSE(jobsErr) << jobsErr.Message();
    ASSERT_EQ(jobs.Jobs.size(), 1u);
    // Both spellings land in Jobs and WorkflowJobs stays empty, so callers read a single field
    // whichever key the server used.
    EXPECT_TRUE(jobs.WorkflowJobs.empty());
    const WorkflowJob& job = jobs.Jobs[0];
    EXPECT_EQ(job.ID, 5301);
    EXPECT_EQ(job.RunID, 1207);
    EXPECT_EQ(job.Name, "unit-tests");
    // A null "steps" must not fail the decode, and the other fields are still read.
    EXPECT_EQ(job.Labels, std::vector<std::string>{"ubuntu-latest"});
    EXPECT_EQ(job.RunnerName, "pi5");
    EXPECT_EQ(job.Conclusion, "failure");
  }

  WorkflowJobList bad;
  // An id sent as a string fails the decode with a message rather than being read as 5301.
  EXPECT_FALSE(DecodeJobList(R"({"jobs":[{"id":"5301"}]})", &bad).Message().empty());
}

TEST(Runs, DecodeCommitStatusesAsGiteaWritesThem) {
  // A row of GET /repos/{owner}/{repo}/commits/{ref}/statuses: the state is
  // under "status"; the target is a path under the server's sub-path.
  std::vector<CommitStatus> statuses;
  const Failure err = DecodeCommitStatuses(
      R"json([{"id":2,"status":"pending","target_url":"/git/hound/app/actions/runs/31/jobs/70",
           "description":"Waiting to run",
           "url":"https://forge.example/git/api/v1/repos/hound/app/statuses/3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9",
           "context":"ci / build (push)","creator":null,
           "created_at":"2025-06-12T16:18:09+02:00","updated_at":"2025-06-12T16:18:09+02:00"}])json",
      &statuses);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].ID, 2);
  EXPECT_EQ(statuses[0].State, "pending");
  // TargetURL keeps the path as the server wrote it, without the server's address joined on.
  EXPECT_EQ(statuses[0].TargetURL, "/git/hound/app/actions/runs/31/jobs/70");
  EXPECT_TRUE(statuses[0].URL.ends_with("/statuses/3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9"));
  EXPECT_EQ(statuses[0].Context, "ci / build (push)");
}

TEST(Runs, VersionReadsMajorAndMinor) {
  struct Case {
    const char* Body;
    int64_t Major, Minor;
    // False by default, so only the Forgejo rows below need to set it.
    bool Forgejo = false;
  };
  const Case cases[] = {
      {R"({"version":"1.26.3"})", 1, 26},
      {R"({"version":"1.27.0+dev-12-g3be81a6"})", 1, 27},
      {R"({"version":"v1.25.0-rc0"})", 1, 25},
      {R"({"version":"development"})", 0, 0},
      {R"({"version":"1"})", 0, 0},
      // Forgejo, whatever its number, reads as Gitea 1.23: a release, a
      // build between releases, one from the source archive (no mark).
      {R"({"version":"11.0.1+gitea-1.22.0"})", 1, 23, true},
      {R"({"version":"16.0.0+gitea-1.22.0"})", 1, 23, true},
      {R"({"version":"12.0.0-dev-1234-5a6b7c8d+gitea-1.22.0"})", 1, 23, true},
      {R"({"version":"15.0.2"})", 1, 23, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    ServerVersion v;
    // Every body decodes without failure, the ones without a usable version included.
    ASSERT_FALSE(DecodeVersion(c.Body, &v));
    EXPECT_EQ(v.Major, c.Major);
    EXPECT_EQ(v.Minor, c.Minor);
    EXPECT_EQ(v.Forgejo, c.Forgejo);
  }
  // Built directly as text, Major, Minor, with Forgejo left false, so AtLeast is tested apart from
  // decoding.
  ServerVersion v{"1.26.0", 1, 26};
  // AtLeast compares Major first: 1.26 meets 1.26 and 1.25 but not 1.27, and not 2.0, even though
  // 0 is below 26.
  EXPECT_TRUE(v.AtLeast(1, 26));
  EXPECT_TRUE(v.AtLeast(1, 25));
  EXPECT_FALSE(v.AtLeast(1, 27));
  EXPECT_FALSE(v.AtLeast(2, 0));
}

}  // namespace
}  // namespace gitea
