// ServeGitea: a repository's Actions data as a Gitea server holds it, moment
// by moment, answered on the test forge as a given Gitea version does: the
// task list, the run routes, the API and web log routes and the version.
//
//   testing::ServeGitea(f, "hound", "app", {
//       {{.ID = 40, .Number = 7, .Jobs = {testing::Queued(81, "build")}}},
//       {{.ID = 40, .Number = 7, .Jobs = {testing::Running(81, "build", 12)}}}},
//       testing::Gitea::k1_26);
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "testing/fake_forge.h"

namespace testing {

// The Gitea versions played, as their source answers:
//  - 1.23: the task list only (no run routes, no API log route);
//  - 1.24: adds the API log route, keyed by job ID (500 for an unknown one);
//  - 1.25: adds the run routes; the repository-wide run and job lists need
//    a token and give it to the owner and site admins only (k1_25OwnerOnly
//    plays a token of someone else: 403; k1_25 the owner's);
//  - 1.26: the lists answer any reader's token; task and job addresses and
//    the web log route use the run ID and the job ID, not the run number and
//    the job's index; an unknown job ID is 404; Content-Disposition is bare;
//  - 1.27: a job may be cancelling (in_progress on the run routes); a failed
//    job marked continue-on-error leaves its run's conclusion success.
// The re-run routes (POST .../actions/runs/{id}/rerun, /rerun-failed-jobs,
// /jobs/{job}/rerun: 1.26 and 1.27, a token needed, a run still active 400)
// act on the moment they come in: the next moment, put before the scripted
// ones, is the run as the re-run left it. 1.26 resets the re-run jobs in
// place (same IDs, waiting, their old tasks kept in the task list); 1.27
// makes a new attempt, every job of the run a new row with a new ID (the
// largest job ID of any moment, plus one, and on), the re-run ones waiting.
// Any other method than GET on the other routes is 405.
// Anonymous callers get 401 from the lists and from the API log route on
// every version that has them; the per-run routes answer them.
//
// And Forgejo, whose /api/v1/version (and /api/forgejo/v1/version) gives
// its own number with the Gitea API it keeps to, "11.0.1+gitea-1.22.0":
//  - Forgejo 11: Gitea 1.23's task list (the run number in the task's
//    address), web log route (run number and job index), commit statuses
//    and log store; no run route, no API log route;
//  - Forgejo 15: as 11, with run routes of Forgejo's own that answer anyone
//    who may read the repository: the run list (workflow_runs of id, name,
//    run_number, event, status, head_branch, head_sha, workflow_id, url,
//    triggering_actor: no conclusion), a run by ID (id, title,
//    index_in_repo, commit_sha, status, ...) and a run's jobs as a bare
//    array (id, name, task_id, status, ...); status is Forgejo's own word.
enum class Gitea { k1_23, k1_24, k1_25OwnerOnly, k1_25, k1_26, k1_27, kForgejo11, kForgejo15 };

// One attempt of a job: the task a runner took it as, with the task list's
// word (running, cancelling, success, failure, cancelled).
struct GiteaTask {
  int64_t ID = 0;
  std::string Status;
};

// One job of a run at its latest attempt (from 1.27 a re-run makes a new row,
// so ID is the latest row's). Status is Gitea's own word: blocked (held
// back by needs:, an approval or a concurrency group), waiting (for a
// runner), running, cancelling, success, failure, cancelled, skipped. Tasks
// holds the tasks of every attempt, oldest first; a job waiting or held back
// has none in its latest attempt.
// One declared step of a job's latest task, as the runner reported it:
// Gitea's own status word (waiting, running, success, failure, cancelled,
// skipped) and its start and stop as Unix seconds, 0 where it has none.
struct GiteaStep {
  std::string Name;
  std::string Status;
  int64_t Started = 0;
  int64_t Stopped = 0;
};

// Steps holds the declared steps of the latest task (the run routes of 1.26
// and later list them; 1.25 writes null), Log the lines its log routes
// serve, each a 28-byte UTC stamp, a space and the content; an empty Log
// serves "log of <name>, task <task>\n".
struct GiteaJob {
  int64_t ID = 0;
  std::string Name;
  std::string Status;
  std::vector<GiteaTask> Tasks{};
  bool ContinueOnError = false;
  std::vector<GiteaStep> Steps{};
  // The latest task's log as the server holds it at this moment (a running
  // job's grows from moment to moment); "" is one line naming the task.
  std::string Log{};
  // The first `Cuts` answers of its log routes stop after `CutAfter` bytes
  // of their body, having promised it whole.
  int Cuts = 0;
  size_t CutAfter = 0;
};

GiteaJob Queued(int64_t id, std::string name);
GiteaJob Held(int64_t id, std::string name);
GiteaJob Running(int64_t id, std::string name, int64_t task);
// A finished job; task 0 for one no runner took (skipped, or cancelled
// while queued).
GiteaJob Done(int64_t id, std::string name, std::string conclusion, int64_t task);
// `job` with earlier attempts before its own: tasks that ended as given.
GiteaJob Rerun(GiteaJob job, std::vector<GiteaTask> earlier);

struct GiteaRun {
  int64_t ID = 0;  // the key of the per-run routes
  int64_t Number = 0;
  std::string Title{};
  std::vector<GiteaJob> Jobs{};  // in the order they were made (by ID)
  std::string HeadSHA = "3be81a6c0d2f9e74b5a1c8d7e6f5a4b3c2d1e0f9";
  std::string Event = "push";
  // The commit its statuses are on, when not HeadSHA: Gitea makes a push's
  // run from the branch as it stands when it gets to the push, and writes
  // the statuses on the pushed commit, so a quick second push gives the
  // first push's run the second commit.
  std::string StatusSHA{};
  // From 1.27, the run's attempt (counted from 1; 0 reads as 1).
  int64_t Attempt = 0;
};

// Serves repository `repo` of `owner` from `moments`, each the repository's
// runs at one moment (in any order), as `version` does. A moment lasts one
// poll: the next begins when a route already asked in it is asked again
// (the last moment stays). Routes it does not know are left to the forge's
// own. The token's user is served too (/api/v1/user: the owner, or on
// k1_25OwnerOnly "visitor"; 401 without a token), and the version's and the
// user's answers carry a Date header of the real clock. Every list pages as Gitea's do: a limit of
// 0 or less means 30 and one above 50 means 50; a list asked without a page (or a page below 1)
// answers every row up to 1.25 and the first page from 1.26. `private_`
// makes anonymous requests 404 and the web log route a login page.
void ServeGitea(FakeForge& forge, const std::string& owner, const std::string& repo,
                std::vector<std::vector<GiteaRun>> moments, Gitea version, bool private_ = false);

// An owner of repositories served by ServeGitea, as far as the owner-wide
// job lists of Gitea 1.25 and later care: a user, or an organisation with
// the logins of its owners (the Owners team) and of its other members.
struct GiteaOwner {
  std::string Name;
  bool Organisation = false;
  std::vector<std::string> Owners{};
  std::vector<std::string> Members{};
};

// Declares `owner` on the forge (an owner not declared is a user). With
// it, the owner-wide lists of the active jobs are served from every
// repository ServeGitea serves for that owner, as `version` guards them
// (routers/api/v1/api.go, shared.ListJobs): GET /api/v1/user/actions/jobs
// lists the jobs of the token's user's repositories (any token; 401
// without); GET /api/v1/orgs/{org}/actions/jobs an organisation's (404 for
// an owner that is no organisation; 1.25 answers its owners only, from
// 1.26 its members too, 403 for anyone else). Both take the job list's
// status words and pages, and list by job ID, oldest first, each row as
// the repository's own job list writes it. Neither exists before 1.25, nor
// on Forgejo. The user route is served for undeclared owners too.
void ServeGiteaOwner(FakeForge& forge, GiteaOwner owner);

// Makes `token` the token of user `login` (/api/v1/user and the owner-wide
// lists); a token not declared is the owner's of the repository first
// served (on k1_25OwnerOnly "visitor"'s).
void ServeGiteaToken(FakeForge& forge, const std::string& token, const std::string& login);

// One pull request at one moment: its number, its head branch's tip and
// its state (open, or closed, which a merged one is too).
struct GiteaPull {
  int64_t Number = 0;
  std::string HeadSHA{};
  std::string State = "open";
};

// ServeGitea, with the pull request route (GET /repos/{o}/{r}/pulls/{n},
// every version): `pulls[i]` the pull requests at moment i, the last
// staying as the moments go on. An unknown number is 404.
void ServeGiteaPulls(FakeForge& forge, const std::string& owner, const std::string& repo,
                     std::vector<std::vector<GiteaRun>> moments,
                     std::vector<std::vector<GiteaPull>> pulls, Gitea version);

// Serves the task list of repository `repo` of `owner` holding `tasks` (in
// the order given, which Gitea's is newest first), paged as `version` pages
// it, with its total_count: a long list without the cost of ServeGitea's
// moments.
void ServeGiteaTasks(FakeForge& forge, const std::string& owner, const std::string& repo,
                     std::vector<gitea::Task> tasks, Gitea version);

// Makes `answer` the answer Go's http.ServeContent gives for `content` and
// the Range header value `range` ("" for none), as Gitea serves both log
// routes: 200 whole with Accept-Ranges; one range ("bytes=a-b", "a-",
// "-n") 206 with its Content-Range; a range starting past the end 416 with
// "bytes */<size>" (an empty content is then served whole); a malformed
// one 416 alone. No ETag or Last-Modified: If-Range is never met.
void ServeContent(Answer& answer, const std::string& content, const std::string& range);
// An HTTP Date header's value for `t` ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HTTPDate(std::time_t t);

// Gitea's JSON error answer: {"message": ..., "url": ...} with `status`.
Answer GiteaError(int status, const std::string& message);

// The version text a played version reports, as "1.26.3" or
// "11.0.1+gitea-1.22.0".
std::string GiteaVersionText(Gitea version);

}  // namespace testing
